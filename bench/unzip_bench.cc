// The unzip service extracting a real-size archive, against Info-ZIP `unzip -q -o` and raw zlib
// inflate of the same archive's entries, all in the same run.
//
// The archive is made once with Info-ZIP `zip` from source trees that are on the machine
// (/usr/include, /usr/lib/python3, /usr/share/vim: about 15,000 files of mixed sizes) and kept in
// the build folder. Each round extracts it into fresh folders on the same file system:
//   service  ZipPlugin's unzip through its command delegate (a real background thread), the
//            archive and destination given as "file:" URLs; every result is counted;
//   unzip    `unzip -q -o ARCHIVE -d DEST` as a child process;
//   inflate  floor: every entry's bytes inflated (and CRC-checked) in memory, nothing written.
// Each measurement runs in a child process of its own, so that its peak memory (VmHWM, or the
// child's maximum resident size for unzip) is its own. Figures are the best of the rounds.
//
// Usage: unzip_bench [rounds, default 3] [--archive=PATH] [--block=BYTES] [--workers=N]
// (--workers=1 extracts on the one background thread; the default lets the service choose).
// Ends with one `name: value` line per headline figure.

#include "fakes/zip_test_host.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::testing;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

struct Measurement {
  double ms = 0;
  double peakMiB = 0;
  double idleMiB = 0;
  long long progress = 0;
  bool ok = false;
};

double msSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// VmHWM of this process in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `work` in a child process; the child's Measurement comes back through a pipe.
Measurement inChild(const std::function<Measurement()>& work) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    Measurement result = work();
    ssize_t ignored = ::write(pipeFds[1], &result, sizeof result);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Measurement result;
  if (::read(pipeFds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = {};
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

int runCommand(const std::vector<std::string>& arguments, struct rusage* usage = nullptr, bool quiet = true) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ignored {};
  ::wait4(child, &status, 0, usage ? usage : &ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeArchive(const fs::path& archive) {
  if (fs::exists(archive)) return archive.string();
  std::printf("making %s from /usr/include, /usr/lib/python3 and /usr/share/vim ...\n", archive.c_str());
  std::fflush(stdout);
  const fs::path partial = archive.string() + ".part.zip";
  fs::remove(partial);
  std::vector<std::string> command = {"zip", "-q", "-r", "-y", partial.string()};
  for (const char* tree : {"/usr/include", "/usr/lib/python3", "/usr/share/vim"}) {
    if (fs::exists(tree)) command.push_back(fs::path(tree).relative_path().string());
  }
  // Relative names, from /.
  const fs::path previous = fs::current_path();
  fs::current_path("/");
  const int status = runCommand(command);
  fs::current_path(previous);
  if (status != 0 && status != 18) {  // 18: some files could not be read (kept going)
    std::fprintf(stderr, "zip failed with status %d\n", status);
    std::exit(1);
  }
  fs::rename(partial, archive);
  return archive.string();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The floor: every entry inflated from the archive's bytes (already in memory) with its CRC
// computed, into one reused block. Answers the entry count; -1 on a malformed archive.
long long inflateAll(const std::string& bytes, std::size_t blockSize) {
  std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return -1;
  const std::size_t entries = le16(bytes, end + 10);
  std::size_t at = le32(bytes, end + 16);
  std::vector<unsigned char> block(blockSize);
  long long count = 0;
  for (std::size_t i = 0; i < entries || (entries == 0xFFFF && bytes.compare(at, 4, "PK\x01\x02", 4) == 0); ++i) {
    if (bytes.compare(at, 4, "PK\x01\x02", 4) != 0) break;
    const std::uint32_t method = le16(bytes, at + 10);
    const std::uint32_t expectedCrc = le32(bytes, at + 16);
    const std::uint32_t compressed = le32(bytes, at + 20);
    const std::size_t local = le32(bytes, at + 42);
    at += 46 + le16(bytes, at + 28) + le16(bytes, at + 30) + le16(bytes, at + 32);
    const std::size_t data = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28);
    uLong crc = crc32(0, nullptr, 0);
    if (method == 0) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + data), compressed);
    } else {
      z_stream stream{};
      inflateInit2(&stream, -MAX_WBITS);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + data));
      stream.avail_in = compressed;
      int status = Z_OK;
      while (status == Z_OK) {
        stream.next_out = block.data();
        stream.avail_out = static_cast<uInt>(block.size());
        status = inflate(&stream, Z_NO_FLUSH);
        crc = crc32(crc, block.data(), static_cast<uInt>(block.size() - stream.avail_out));
      }
      inflateEnd(&stream);
    }
    if (crc != expectedCrc) return -1;
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string archiveArgument;
  std::size_t blockSize = ZipArchive::Options().blockSize;
  unsigned workers = ZipArchive::Options().workers;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--archive=", 0) == 0) archiveArgument = argument.substr(10);
    else if (argument.rfind("--block=", 0) == 0) blockSize = std::stoul(argument.substr(8));
    else if (argument.rfind("--workers=", 0) == 0) workers = static_cast<unsigned>(std::stoul(argument.substr(10)));
    else rounds = std::max(1, std::atoi(argument.c_str()));
  }
  if (runCommand({"unzip", "-v"}) != 0) {
    std::fprintf(stderr, "unzip_bench needs Info-ZIP unzip and zip (scripts/setup installs them)\n");
    return 1;
  }
  const fs::path work = fs::temp_directory_path() / ("pelmora-unzip-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const std::string archive =
      archiveArgument.empty() ? makeArchive(fs::current_path() / "unzip-bench-archive.zip") : archiveArgument;

  const std::string bytes = readAll(archive);
  const long long entries = inflateAll(bytes, blockSize);
  std::printf("archive: %s, %.1f MiB, %lld entries\n", archive.c_str(), bytes.size() / 1048576.0, entries);

  auto service = [&](const fs::path& destination) {
    return inChild([&] {
      ZipTestHost host;
      ZipArchive::Options options;
      options.blockSize = blockSize;
      options.workers = workers;
      host.plugin->setOptions(options);
      host.files.delegate->clear();
      resetPeakResident();
      const double idle = peakResidentMiB();
      const auto start = SteadyClock::now();
      host.start({"file://" + archive, "file://" + destination.string()});
      host.files.drain();
      Measurement result;
      result.ms = msSince(start);
      result.peakMiB = peakResidentMiB();
      result.idleMiB = idle;
      const auto results = host.resultsFor("Zip1");
      for (const auto& sent : results) result.progress += sent.keepCallback() ? 1 : 0;
      result.ok = !results.empty() && results.back().status() == PLMCommandStatus::OK;
      return result;
    });
  };
  auto unzip = [&](const fs::path& destination) {
    Measurement result;
    struct rusage usage {};
    const auto start = SteadyClock::now();
    result.ok = runCommand({"unzip", "-q", "-o", archive, "-d", destination.string()}, &usage) == 0;
    result.ms = msSince(start);
    result.peakMiB = usage.ru_maxrss / 1024.0;
    return result;
  };
  auto inflateFloor = [&]() {
    return inChild([&] {
      Measurement result;
      const auto start = SteadyClock::now();
      const std::string inMemory = readAll(archive);
      result.ok = inflateAll(inMemory, blockSize) == entries;
      result.ms = msSince(start);
      result.peakMiB = peakResidentMiB();
      return result;
    });
  };

  Measurement bestService, bestUnzip, bestInflate;
  bestService.ms = bestUnzip.ms = bestInflate.ms = 1e300;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches and is not counted
    const fs::path serviceOut = work / ("service-" + std::to_string(round));
    const fs::path unzipOut = work / ("unzip-" + std::to_string(round));
    Measurement s = service(serviceOut);
    Measurement u = unzip(unzipOut);
    Measurement f = inflateFloor();
    if (!s.ok || !u.ok || !f.ok) {
      std::fprintf(stderr, "round %d failed: service %d unzip %d inflate %d\n", round, s.ok, u.ok, f.ok);
      return 1;
    }
    std::printf("round %d: service %.0f ms (%lld progress results), unzip %.0f ms, inflate %.0f ms\n", round, s.ms,
                s.progress, u.ms, f.ms);
    std::fflush(stdout);
    std::error_code ignored;
    fs::remove_all(serviceOut, ignored);
    fs::remove_all(unzipOut, ignored);
    if (round == 0) continue;
    if (s.ms < bestService.ms) bestService = s;
    if (u.ms < bestUnzip.ms) bestUnzip = u;
    if (f.ms < bestInflate.ms) bestInflate = f;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);

  std::printf("unzip_entries: %lld\n", entries);
  std::printf("unzip_archive_mib: %.1f\n", bytes.size() / 1048576.0);
  std::printf("unzip_service_ms: %.0f\n", bestService.ms);
  std::printf("unzip_infozip_ms: %.0f\n", bestUnzip.ms);
  std::printf("unzip_zlib_inflate_floor_ms: %.0f\n", bestInflate.ms);
  std::printf("unzip_service_vs_infozip_ratio: %.2f\n", bestService.ms / bestUnzip.ms);
  std::printf("unzip_service_vs_inflate_floor_ratio: %.2f\n", bestService.ms / bestInflate.ms);
  std::printf("unzip_service_peak_rss_mib: %.1f\n", bestService.peakMiB);
  std::printf("unzip_service_rss_before_mib: %.1f\n", bestService.idleMiB);
  std::printf("unzip_service_peak_above_start_mib: %.1f\n", bestService.peakMiB - bestService.idleMiB);
  std::printf("unzip_infozip_peak_rss_mib: %.1f\n", bestUnzip.peakMiB);
  std::printf("unzip_progress_results: %lld\n", bestService.progress);
  return 0;
}
