// How each cost grows with the work: three sizes a decade apart (nested directories: 100, 1,000
// and 2,000 levels), time and peak memory per unit, so that a step that grows faster than its
// work shows as a per-unit figure that grows with the size. On the services themselves, on the
// test doubles and the real Linux file manager, HTTP client and photo library (no web view):
//   readentries     readEntries of a folder of N files;
//   nested_create   a chain of N folders made one level at a time, each getDirectory("d",
//                   {create: true}) of the folder made last;
//   nested_resolve  getDirectory of the deepest folder of an N-level chain by its whole path;
//   nested_remove   removeRecursively of the chain;
//   unzip           an archive of N small entries (100 to a folder), made with Info-ZIP's zip;
//   photos_walk     photos.list({limit: 50}) over N pictures (1,000 to a folder) the first time,
//                   which walks the folders and hashes every picture;
//   photos_list     the same once the library has been walked (the goal: at most 100 ms at 100k);
//   photos_change   the same after one picture was added;
//   photos_stat_floor  floor: reading every folder and stat'ing every entry of the same tree,
//                   what a walk costs without hashing;
//   transfers       N downloads of 64 KiB started at once from a local server, until the last ends;
//   transfers_curl_floor  floor: the same N downloads with libcurl's multi interface alone.
// Each measurement runs in a child process of its own after its set-up, so that its peak memory
// (VmHWM, reset through clear_refs after the set-up) is its own; the time is the median of the
// rounds, the memory the largest.
//
// Usage: cost_curve_bench [rounds, default 3] [--only=NAME,...] [--small] (the sizes a decade
// smaller). Ends with `name: value` lines: NAME_N_ms, NAME_N_us_per_unit, NAME_N_peak_kib,
// NAME_N_peak_bytes_per_unit, and NAME_growth (time per unit at the largest size over the
// smallest: about 1 for a cost that grows with its work).

#include "support/process_stats.h"

#include "fakes/file_test_host.h"
#include "fakes/test_host.h"
#include "fakes/test_http_server.h"
#include "fakes/transfer_test_host.h"
#include "fakes/zip_test_host.h"
#include "platform/linux/photos/photo_library_xdg.h"
#include "plugins/photos/photos.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::testing;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What one measurement gives back from its child process.
struct Cost {
  double ms = 0;
  long peakKiB = 0;  // VmHWM above the resident size at the measurement's start
  bool ok = false;
};

// Runs `setUp` then, timed, `work` in a child process. `work` answers whether it did what it
// should (the bench fails otherwise).
Cost measureInChild(const std::function<void()>& setUp, const std::function<bool()>& work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    setUp();
    const pid_t self = ::getpid();
    const bool reset = bench::resetPeakMemoryOf(self);
    const long before = bench::statusKiB(self, "VmRSS");
    const auto start = Clock::now();
    Cost cost;
    cost.ok = work();
    cost.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cost.peakKiB = reset ? bench::statusKiB(self, "VmHWM") - before : -1;
    ssize_t ignored = ::write(pipeFds[1], &cost, sizeof cost);
    (void)ignored;
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Cost cost;
  if (::read(pipeFds[0], &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) cost = {};
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return cost;
}

// A curve: its name, its three sizes and one measurement per size.
struct Curve {
  std::string name;
  std::vector<long> sizes;
  std::function<Cost(long size)> measure;
};

// ----- the file service ------------------------------------------------------------------------

Cost readEntries(long count) {
  std::unique_ptr<FileTestHost> host;
  return measureInChild(
      [&] {
        host = std::make_unique<FileTestHost>();
        host->start();
        const std::string folder = host->documents() + "/list";
        fs::create_directories(folder);
        for (long i = 0; i < count; ++i) std::ofstream(folder + "/entry-" + std::to_string(i) + ".txt") << "x";
      },
      [&] {
        const std::vector<PLMPluginResult> results =
            host->call("readEntries", Json::array({FileTestHost::url("persistent", "/list")}));
        return results.size() == 1 && results[0].status() == PLMCommandStatus::OK && results[0].message() &&
               results[0].message()->is_array() && static_cast<long>(results[0].message()->size()) == count;
      });
}

// The URL of the folder `levels` deep in the chain "/chain/d/d/...".
std::string chainURL(long levels) {
  std::string path = "/chain";
  for (long i = 0; i < levels; ++i) path += "/d";
  return FileTestHost::url("persistent", path);
}

// Makes the chain Documents/chain/d/.../d, `levels` deep, with the system calls alone.
void makeChain(const std::string& documents, long levels) {
  int directory = ::open(documents.c_str(), O_RDONLY | O_DIRECTORY);
  ::mkdirat(directory, "chain", 0755);
  int next = ::openat(directory, "chain", O_RDONLY | O_DIRECTORY);
  ::close(directory);
  directory = next;
  for (long i = 0; i < levels; ++i) {
    ::mkdirat(directory, "d", 0755);
    next = ::openat(directory, "d", O_RDONLY | O_DIRECTORY);
    ::close(directory);
    directory = next;
  }
  ::close(directory);
}

Cost nestedCreate(long levels) {
  std::unique_ptr<FileTestHost> host;
  return measureInChild(
      [&] {
        host = std::make_unique<FileTestHost>();
        host->start();
        fs::create_directories(host->documents() + "/chain");
      },
      [&] {
        std::string parent = chainURL(0);
        for (long i = 0; i < levels; ++i) {
          const PLMPluginResult made =
              host->callOne("getDirectory", Json::array({parent, "d", Json{{"create", true}}}));
          if (made.status() != PLMCommandStatus::OK || !made.message() || !made.message()->is_object()) {
            std::fprintf(stderr, "nested_create: level %ld failed: %s\n", i + 1,
                         made.message() ? made.message()->dump().c_str() : "no message");
            return false;
          }
          parent = made.message()->value("nativeURL", parent);
        }
        return true;
      });
}

Cost nestedResolve(long levels) {
  std::unique_ptr<FileTestHost> host;
  return measureInChild(
      [&] {
        host = std::make_unique<FileTestHost>();
        host->start();
        makeChain(host->documents(), levels);
      },
      [&] {
        std::string path = "chain";
        for (long i = 0; i < levels; ++i) path += "/d";
        const PLMPluginResult found =
            host->callOne("getDirectory", Json::array({FileTestHost::url("persistent", "/"), path, Json::object()}));
        if (found.status() != PLMCommandStatus::OK) {
          std::fprintf(stderr, "nested_resolve: %ld levels failed: %s\n", levels,
                       found.message() ? found.message()->dump().c_str() : "no message");
        }
        return found.status() == PLMCommandStatus::OK;
      });
}

Cost nestedRemove(long levels) {
  std::unique_ptr<FileTestHost> host;
  return measureInChild(
      [&] {
        host = std::make_unique<FileTestHost>();
        host->start();
        makeChain(host->documents(), levels);
      },
      [&] {
        const PLMPluginResult removed =
            host->callOne("removeRecursively", Json::array({FileTestHost::url("persistent", "/chain")}));
        if (removed.status() != PLMCommandStatus::OK) {
          std::fprintf(stderr, "nested_remove: %ld levels failed: %s\n", levels,
                       removed.message() ? removed.message()->dump().c_str() : "no message");
        }
        return removed.status() == PLMCommandStatus::OK && !fs::exists(host->documents() + "/chain");
      });
}

// ----- unzip -------------------------------------------------------------------------------------

Cost unzip(long entries, const fs::path& work) {
  // Made once with Info-ZIP's zip, which writes the ZIP64 records an archive of more than 65,535
  // entries needs.
  const fs::path archive = work / ("zipped-" + std::to_string(entries) + ".zip");
  if (!fs::exists(archive)) {
    const fs::path tree = work / ("zip-tree-" + std::to_string(entries));
    fs::remove_all(tree);
    for (long i = 0; i < entries; ++i) {
      const fs::path folder = tree / ("f" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("e" + std::to_string(i) + ".txt")) << "entry " << i;
    }
    const std::string partial = archive.string() + ".part.zip";
    const std::string command = "cd '" + tree.string() + "' && zip -q -r '" + partial + "' . && mv '" + partial +
                                "' '" + archive.string() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "unzip: could not make %s\n", archive.c_str());
    fs::remove_all(tree);
  }
  std::unique_ptr<ZipTestHost> host;
  return measureInChild(
      [&] {
        host = std::make_unique<ZipTestHost>();
        host->files.delegate->countOnlyProgress = true;
        fs::copy_file(archive, host->files.documents() + "/a.zip");
      },
      [&] {
        const std::vector<PLMPluginResult> results = host->call(
            Json::array({FileTestHost::url("persistent", "/a.zip"), FileTestHost::url("persistent", "/out")}));
        const bool ok = !results.empty() && results.back().status() == PLMCommandStatus::OK &&
                        fs::exists(host->files.documents() + "/out/f0/e0.txt") &&
                        host->files.delegate->progressCount >= static_cast<std::size_t>(entries);
        if (!ok && !results.empty() && results.back().message()) {
          std::fprintf(stderr, "unzip: %s\n", results.back().message()->dump().c_str());
        }
        return ok;
      });
}

// ----- photos ------------------------------------------------------------------------------------

// N pictures, 1,000 to a folder, each a few bytes of its own (made once, kept for the rounds).
fs::path picturesOf(long count, const fs::path& work) {
  const fs::path folder = work / ("pictures-" + std::to_string(count));
  if (fs::exists(folder / "done")) return folder;
  fs::remove_all(folder);
  for (long i = 0; i < count; ++i) {
    const fs::path sub = folder / ("roll-" + std::to_string(i / 1000));
    if (i % 1000 == 0) fs::create_directories(sub);
    std::ofstream(sub / ("IMG_" + std::to_string(i) + ".jpg"), std::ios::binary) << "\xFF\xD8\xFF picture " << i;
  }
  std::ofstream(folder / "done") << "";
  return folder;
}

// The Photos service on the test host, over the library.
struct PhotosHost {
  explicit PhotosHost(const fs::path& pictures) : library({pictures.string()}) {
    host.platform.photoLibrary = &library;
    host.controller = PLMViewController::create(host.platform, PLMViewController::Options{host.package->path(), {}});
    host.controller->setWebViewEngine(host.engine);
    host.mapService("Photos", "PLMPhotos");
  }
  // photos.list({limit: 50}) through the bridge; whether it answered 50 entries.
  bool list() {
    host.engine->scripts.clear();
    host.queue().enqueueCommandBatch(R"([["Photos.1","Photos","list",[50,0]]])");
    host.queue().executePending();
    host.background.runAllOnWorker();
    host.runLoop.runUntilIdle();
    const std::vector<std::string> callbacks = host.callbacks();
    if (callbacks.size() != 1 || callbacks[0].find("'Photos.1',1,") == std::string::npos) return false;
    std::size_t entries = 0;
    for (std::size_t at = callbacks[0].find("\"isFile\""); at != std::string::npos;
         at = callbacks[0].find("\"isFile\"", at + 1)) {
      ++entries;
    }
    return entries == 50;
  }
  XdgPhotoLibrary library;
  TestHost host;
};

Cost photosWalk(long count, const fs::path& work) {
  const fs::path pictures = picturesOf(count, work);
  std::unique_ptr<PhotosHost> photos;
  return measureInChild([&] { photos = std::make_unique<PhotosHost>(pictures); }, [&] { return photos->list(); });
}

Cost photosList(long count, const fs::path& work) {
  const fs::path pictures = picturesOf(count, work);
  std::unique_ptr<PhotosHost> photos;
  return measureInChild(
      [&] {
        photos = std::make_unique<PhotosHost>(pictures);
        photos->list();
      },
      [&] { return photos->list(); });
}

Cost photosChange(long count, const fs::path& work) {
  const fs::path pictures = picturesOf(count, work);
  std::unique_ptr<PhotosHost> photos;
  const fs::path added = pictures / "roll-0" / "added.jpg";
  const Cost cost = measureInChild(
      [&] {
        photos = std::make_unique<PhotosHost>(pictures);
        photos->list();
        std::ofstream(added, std::ios::binary) << "\xFF\xD8\xFF added";
      },
      [&] { return photos->list() && photos->library.assets(static_cast<std::size_t>(count), 10).assets.size() == 1; });
  fs::remove(added);
  return cost;
}

// Every folder read and every entry stat'ed, as a walk would without hashing.
long statTree(int directory) {
  DIR* listing = ::fdopendir(directory);
  if (!listing) return 0;
  long seen = 0;
  while (dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++seen;
    if (S_ISDIR(info.st_mode)) {
      const int child = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child >= 0) seen += statTree(child);
    }
  }
  ::closedir(listing);
  return seen;
}

Cost photosStatFloor(long count, const fs::path& work) {
  const fs::path pictures = picturesOf(count, work);
  return measureInChild([] {}, [&] {
    return statTree(::open(pictures.c_str(), O_RDONLY | O_DIRECTORY)) >= count;
  });
}

// ----- transfers ---------------------------------------------------------------------------------

// A local server for N downloads at once: a thread for each connection, so that the server is
// not what makes them wait. cpp-httplib listens with a backlog of 5: connections beyond it wait
// for the client's SYN retransmission (a second, then three), which would be all that a curve of
// concurrent transfers showed. The listening socket is made to take them all.
std::unique_ptr<TestHttpServer> transferServer(const std::string& body) {
  auto server = std::make_unique<TestHttpServer>();
  static int listening = -1;
  server->http().set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = socket;
  });
  server->http().new_task_queue = [] { return new httplib::ThreadPool(160); };
  server->http().Get("/f", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
  });
  server->start();
  if (listening >= 0) ::listen(listening, 1024);
  return server;
}

Cost transfers(long count) {
  std::unique_ptr<TestHttpServer> server;
  std::unique_ptr<TransferTestHost> host;
  const std::string body(64 * 1024, 'b');
  return measureInChild(
      [&] {
        server = transferServer(body);
        host = std::make_unique<TransferTestHost>();
      },
      [&] {
        for (long i = 0; i < count; ++i) {
          const std::string n = std::to_string(i);
          host->call("download",
                     Json::array({server->url("/f"), FileTestHost::url("persistent", "/t" + n + ".bin"), false, "t" + n}),
                     "T" + n);
        }
        bool ok = true;
        for (long i = 0; i < count; ++i) {
          const std::vector<PLMPluginResult> results = host->waitForEnd("T" + std::to_string(i));
          ok = ok && !results.empty() && results.back().status() == PLMCommandStatus::OK;
        }
        return ok && fs::file_size(host->files.documents() + "/t0.bin") == body.size();
      });
}

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

// Floor: the same N downloads with libcurl's multi interface alone, each into its file.
Cost transfersCurlFloor(long count) {
  std::unique_ptr<TestHttpServer> server;
  const std::string body(64 * 1024, 'b');
  const fs::path folder = fs::temp_directory_path() / ("pelmora-cost-curl-" + std::to_string(::getpid()));
  const Cost cost = measureInChild(
      [&] {
        server = transferServer(body);
        fs::create_directories(folder);
      },
      [&] {
        CURLM* multi = curl_multi_init();
        std::vector<CURL*> easies;
        std::vector<FILE*> files;
        for (long i = 0; i < count; ++i) {
          FILE* file = std::fopen((folder / ("t" + std::to_string(i) + ".bin")).c_str(), "wb");
          CURL* easy = curl_easy_init();
          curl_easy_setopt(easy, CURLOPT_URL, server->url("/f").c_str());
          curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToFile);
          curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
          curl_multi_add_handle(multi, easy);
          easies.push_back(easy);
          files.push_back(file);
        }
        int running = 1;
        while (running > 0) {
          curl_multi_perform(multi, &running);
          if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        for (CURL* easy : easies) {
          curl_multi_remove_handle(multi, easy);
          curl_easy_cleanup(easy);
        }
        curl_multi_cleanup(multi);
        for (FILE* file : files) std::fclose(file);
        return fs::file_size(folder / "t0.bin") == body.size();
      });
  fs::remove_all(folder);
  return cost;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  bool small = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.starts_with("--only=")) {
      only = "," + argument.substr(7) + ",";
    } else if (argument == "--small") {
      small = true;
    } else {
      rounds = std::max(1, std::atoi(argv[i]));
    }
  }
  // The service's own log lines would time the terminal.
  struct QuietLog final : Log {
    void write(std::string_view) override {}
  } quiet;
  setLogSink(&quiet);

  const fs::path work = fs::temp_directory_path() / "pelmora-cost-curves";
  fs::create_directories(work);
  const auto scaled = [small](std::vector<long> sizes) {
    if (small) {
      for (long& size : sizes) size = std::max(1L, size / 10);
    }
    return sizes;
  };
  const std::vector<Curve> curves = {
      {"readentries", scaled({1000, 10000, 100000}), readEntries},
      {"nested_create", scaled({100, 1000, 2000}), nestedCreate},
      {"nested_resolve", scaled({100, 1000, 2000}), nestedResolve},
      {"nested_remove", scaled({100, 1000, 2000}), nestedRemove},
      {"unzip", scaled({2000, 20000, 200000}), [&](long n) { return unzip(n, work); }},
      {"photos_walk", scaled({1000, 10000, 100000}), [&](long n) { return photosWalk(n, work); }},
      {"photos_list", scaled({1000, 10000, 100000}), [&](long n) { return photosList(n, work); }},
      {"photos_change", scaled({1000, 10000, 100000}), [&](long n) { return photosChange(n, work); }},
      {"photos_stat_floor", scaled({1000, 10000, 100000}), [&](long n) { return photosStatFloor(n, work); }},
      {"transfers", scaled({1, 10, 100}), transfers},
      {"transfers_curl_floor", scaled({1, 10, 100}), transfersCurlFloor},
  };

  std::vector<std::string> lines;
  bool failed = false;
  for (const Curve& curve : curves) {
    if (!only.empty() && only.find("," + curve.name + ",") == std::string::npos) continue;
    std::vector<double> perUnit;
    for (long size : curve.sizes) {
      std::vector<double> times;
      long peak = 0;
      for (int round = 0; round < rounds; ++round) {
        const Cost cost = curve.measure(size);
        if (!cost.ok) {
          std::fprintf(stderr, "%s %ld: failed\n", curve.name.c_str(), size);
          failed = true;
          break;
        }
        times.push_back(cost.ms);
        peak = std::max(peak, cost.peakKiB);
      }
      if (times.empty()) {
        lines.push_back(fmt::format("{}_{}_failed: 1", curve.name, size));
        continue;
      }
      const double ms = median(times);
      perUnit.push_back(ms * 1000.0 / static_cast<double>(size));
      std::printf("%-18s %7ld: %10.1f ms  %9.2f us/unit  peak %8ld KiB  %8.0f bytes/unit\n", curve.name.c_str(), size,
                  ms, perUnit.back(), peak, peak * 1024.0 / static_cast<double>(size));
      std::fflush(stdout);
      lines.push_back(fmt::format("{}_{}_ms: {:.1f}", curve.name, size, ms));
      lines.push_back(fmt::format("{}_{}_us_per_unit: {:.2f}", curve.name, size, perUnit.back()));
      lines.push_back(fmt::format("{}_{}_peak_kib: {}", curve.name, size, peak));
      lines.push_back(fmt::format("{}_{}_peak_bytes_per_unit: {:.0f}", curve.name, size, peak * 1024.0 / size));
    }
    if (perUnit.size() == curve.sizes.size() && perUnit.front() > 0) {
      lines.push_back(fmt::format("{}_growth: {:.2f}", curve.name, perUnit.back() / perUnit.front()));
    }
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return failed ? 1 : 0;
}
