// Fuzzes file-system URL texts and names through path resolution.
//
// Input: lines (up to 8). The first is a URL text (a "plmfile:" URL, or anything, then taken as
// a full path below the file system); each further line is a name, used as a requested path
// (getFile) and as a new name (copy and move targets). The file
// system's root is a real folder in which symbolic links lead inside, out (absolute, relative,
// through a chain), nowhere, and round in a loop. Every path that resolution answers must lie
// inside the root, and the part of it that exists must hold no symbolic link (so nothing it
// names can lead out). A broken promise aborts; nothing may crash.

#include "base/log.h"
#include "platform/linux/files/file_manager_posix.h"
#include "plugins/file/filesystem_url.h"
#include "plugins/file/local_filesystem.h"
#include "plugins/file/path_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pelmora;

class DiscardLog final : public Log {
 public:
  void write(std::string_view) override {}
};

void check(bool promise) {
  if (!promise) std::abort();
}

// The sandbox, made once per process.
struct Sandbox {
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "pelmora-fuzz-XXXXXX").string();
    base = fs::canonical(::mkdtemp(pattern.data())).string();
    root = base + "/root";
    fs::create_directories(root + "/real/deeper");
    fs::create_directories(base + "/outside");
    std::ofstream(root + "/real/a.txt") << "a";
    std::ofstream(base + "/outside/secret") << "s";
    fs::create_symlink(root + "/real", root + "/in");                  // absolute, inside
    fs::create_symlink("real/a.txt", root + "/file");                  // relative, inside
    fs::create_symlink(base + "/outside", root + "/out");              // absolute, out
    fs::create_symlink("..", root + "/up");                            // relative, out
    fs::create_symlink("../../outside/secret", root + "/real/esc");    // relative, out from deeper
    fs::create_symlink("../in/deeper", root + "/real/deeper/round");   // relative, inside through a link
    fs::create_symlink("/out", root + "/slash");                       // absolute, nowhere
    fs::create_symlink(base + "/outside/none", root + "/dangling");    // dangling, out
    fs::create_symlink("loop", root + "/loop");                        // a loop
    fs::create_symlink("up/root/out", root + "/chain");                // out through out
    ::mkfifo((root + "/fifo").c_str(), 0600);
  }
  std::string base;
  std::string root;
};

// Inside `root` (whole components), and no existing component of `path` is a symbolic link.
void checkResolved(const std::string& path, const std::string& root) {
  check(path == root || (path.starts_with(root + "/")));
  check(path.find("/../") == std::string::npos && !path.ends_with("/..") && path.find("/./") == std::string::npos);
  std::string prefix;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    prefix = path.substr(0, slash);
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) break;
    check(!S_ISLNK(info.st_mode) || slash == path.size());
    start = slash + 1;
  }
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // Each name is resolved four times, a component at a time, with a system call or two per
  // component: eight lines are enough to combine names and keep an input under half a millisecond.
  while (start <= text.size() && result.size() < 8) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardLog discard;
  static const bool installed = (setLogSink(&discard), true);
  (void)installed;
  static Sandbox sandbox;
  static FileManagerPosix files;
  static auto fileSystem = std::make_shared<PLMLocalFilesystem>("persistent", sandbox.root, files);

  const std::vector<std::string> input = lines(std::string_view(reinterpret_cast<const char*>(data), size));
  // The first line as a URL when it names a file system, else as a full path below this one
  // (one of the two per input: both took each input twice the time, for the same paths).
  std::vector<PLMFilesystemURL> urls = {PLMFilesystemURL::fileSystemURLWithString(input[0])};
  if (!urls[0].fileSystemName()) {
    urls[0] = PLMFilesystemURL::fileSystemURLWithString("plmfile://localhost/persistent/" + input[0]);
  }

  for (const PLMFilesystemURL& url : urls) {
    if (!url.fullPath()) continue;
    if (auto lexical = fileSystem->filesystemPathForFullPath(*url.fullPath())) {
      check(*lexical == sandbox.root || lexical->starts_with(sandbox.root + "/"));
    }
    if (auto local = fileSystem->filesystemPathForURL(url)) {
      check(*local == sandbox.root || local->starts_with(sandbox.root + "/"));
    }
    if (auto resolved = fileSystem->confinedPathForURL(url)) checkResolved(*resolved, sandbox.root);
    if (auto kept = fileSystem->confinedPathForURL(url, FinalLink::Keep)) {
      check(*kept == sandbox.root || kept->starts_with(sandbox.root + "/"));
      if (*kept != sandbox.root) checkResolved(kept->substr(0, kept->rfind('/')), sandbox.root);
    }
    FileResult<std::shared_ptr<ReadableFile>> opened = fileSystem->openForReading(url);
    if (opened.ok()) {
      std::uint8_t byte = 0;
      (void)(*opened.value)->readAt(0, &byte, 1);
    }
    (void)fileSystem->makeEntryForLocalURL(url);

    for (std::size_t i = 1; i < input.size(); ++i) {
      const std::string& name = input[i];
      // getFile's requested path, as the service would combine and normalise it.
      const std::string combined = path_text::appendingPathComponent(*url.fullPath(), name);
      if (auto normalized = path_text::normalizePath(combined)) {
        if (auto target = fileSystem->URLforFullPath(normalized)) {
          if (auto resolved = fileSystem->confinedPathForURL(*target)) checkResolved(*resolved, sandbox.root);
        }
      }
      PLMPluginResult found = fileSystem->getFileForURL(url, name, Json::object());
      if (found.status() == PLMCommandStatus::OK && found.message() && found.message()->contains("fullPath")) {
        const auto entryURL = fileSystem->URLforFullPath((*found.message())["fullPath"].get<std::string>());
        if (entryURL) {
          if (auto resolved = fileSystem->confinedPathForURL(*entryURL)) checkResolved(*resolved, sandbox.root);
        }
      }
    }
  }
  return 0;
}
