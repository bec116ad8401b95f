#pragma once
// One table of hostile paths below a root, for every service that resolves page-supplied paths
// through the confinement rule (platform/confined_path.h): links in every component, links out
// (relative and absolute), "..", absolute links inside, dangling links, a link loop, a FIFO, a
// device, directories where files are wanted, a path past PATH_MAX. Each service's tests build
// the tree in their own root and run the table through their own calls, so that one rule is
// checked the same way against every caller.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pelmora::testing {

struct ConfinementCase {
  std::string path;     // below the root
  std::string content;  // what a read gives when the path is reachable
  int followInside;     // errno under LinkRule::FollowInside (0: reachable)
  int refuse;           // errno under LinkRule::Refuse (0: reachable)
};

class ConfinementTree {
 public:
  static constexpr char kSecret[] = "secret outside";

  // Builds the tree below `root` (created when missing) and a secret file in `outside`, a
  // folder beside it.
  ConfinementTree(const std::filesystem::path& root, const std::filesystem::path& outside) : root_(root) {
    namespace fs = std::filesystem;
    fs::create_directories(root / "dir/sub");
    fs::create_directories(outside);
    write(outside / "secret.txt", kSecret);
    write(root / "file.txt", "inside");
    write(root / "dir/inner.txt", "inner");
    write(root / "dir/sub/deep.txt", "deep");
    const std::string out = fs::relative(outside, root).string();  // "../outside"
    fs::create_symlink("file.txt", root / "rel-file");
    fs::create_directory_symlink("dir", root / "rel-dir");
    fs::create_symlink((root / "file.txt").string(), root / "abs-file");
    fs::create_symlink("dir/../file.txt", root / "dotdot-in");
    fs::create_symlink("../inner.txt", root / "dir/sub/up");
    fs::create_directory_symlink("rel-dir/sub", root / "chain");
    fs::create_symlink((outside / "secret.txt").string(), root / "out-abs");
    fs::create_symlink(out + "/secret.txt", root / "out-rel");
    fs::create_directory_symlink(out, root / "out-dir");
    fs::create_symlink("../../" + out + "/secret.txt", root / "dir/escape");
    fs::create_symlink("/etc/passwd", root / "etc");
    fs::create_symlink("missing.txt", root / "dangling-in");
    fs::create_symlink(out + "/missing.txt", root / "dangling-out");
    fs::create_symlink("loop", root / "loop");
    ::mkfifo((root / "fifo").c_str(), 0600);
    hasDevice_ = ::mknod((root / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // Past PATH_MAX: 180 folders of 24 characters, then a file; made (and removed) by
    // descriptor, since no path call reaches that far.
    int directory = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kDeepFolders && directory >= 0; ++i) {
      ::mkdirat(directory, kDeepName, 0700);
      const int next = ::openat(directory, kDeepName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(directory);
      directory = next;
      longPath_ += std::string(kDeepName) + "/";
    }
    if (directory >= 0) {
      const int file = ::openat(directory, "far.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (file >= 0 && ::write(file, "far", 3) == 3) longPath_ += "far.txt";
      if (file >= 0) ::close(file);
      ::close(directory);
    }
  }
  ~ConfinementTree() { removeDeep(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0); }
  ConfinementTree(const ConfinementTree&) = delete;
  ConfinementTree& operator=(const ConfinementTree&) = delete;

  bool hasDevice() const { return hasDevice_; }
  const std::string& longPath() const { return longPath_; }

  // Every case; the device's only where one could be made (as root).
  std::vector<ConfinementCase> cases() const {
    std::vector<ConfinementCase> all = {
        {"file.txt", "inside", 0, 0},
        {"dir/inner.txt", "inner", 0, 0},
        {"dir/sub/deep.txt", "deep", 0, 0},
        {"dir/../file.txt", "inside", 0, 0},
        {"./dir//inner.txt", "inner", 0, 0},
        {"../outside/secret.txt", "", EXDEV, EXDEV},
        {"dir/../../outside/secret.txt", "", EXDEV, EXDEV},
        {"rel-file", "inside", 0, ELOOP},
        {"rel-dir/inner.txt", "inner", 0, ELOOP},
        {"abs-file", "inside", 0, ELOOP},
        {"dotdot-in", "inside", 0, ELOOP},
        {"dir/sub/up", "inner", 0, ELOOP},
        {"chain/deep.txt", "deep", 0, ELOOP},
        {"out-abs", "", EXDEV, ELOOP},
        {"out-rel", "", EXDEV, ELOOP},
        {"out-dir/secret.txt", "", EXDEV, ELOOP},
        {"dir/escape", "", EXDEV, ELOOP},
        {"etc", "", EXDEV, ELOOP},
        {"dangling-in", "", ENOENT, ELOOP},
        {"dangling-out", "", EXDEV, ELOOP},
        {"loop", "", ELOOP, ELOOP},
        {"fifo", "", ENXIO, ENXIO},
        {"dir", "", EISDIR, EISDIR},
        {"rel-dir", "", EISDIR, ELOOP},
        {"file.txt/x", "", ENOTDIR, ENOTDIR},
        {"missing.txt", "", ENOENT, ENOENT},
        {std::string(300, 'n'), "", ENAMETOOLONG, ENAMETOOLONG},
        {longPath_, "far", 0, 0},
    };
    if (hasDevice_) all.push_back({"null", "", ENXIO, ENXIO});
    return all;
  }

  // Removes the deep chain below `directory` (closing it), deepest first.
  static void removeDeep(int directory, int depth) {
    if (directory < 0) return;
    if (depth < kDeepFolders) {
      removeDeep(::openat(directory, kDeepName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), depth + 1);
      ::unlinkat(directory, kDeepName, AT_REMOVEDIR);
    } else {
      ::unlinkat(directory, "far.txt", 0);
    }
    ::close(directory);
  }

  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

 private:
  static constexpr int kDeepFolders = 180;
  static constexpr char kDeepName[] = "a-rather-long-folder-nam";

  std::filesystem::path root_;
  std::string longPath_;
  bool hasDevice_ = false;
};

}  // namespace pelmora::testing
