/*
 * Checks that paths opened under a root folder do not lead out of it, whether by links, by ".." or
 * by a swap during the call. The fixture builds a tree of files and links in a temporary folder,
 * with a sibling folder outside the root, and runTable opens each path of a shared case table and
 * compares errno and content. The table runs again in child processes where a seccomp filter
 * refuses openat2, so the fallback has to meet the same expectations. The remaining tests take
 * single operations: opening, locating, naming, creating files and making folders. Links that stay
 * inside are followed under FollowInside and refused under Refuse.
 */
#include "platform/confined_path.h"

#include "fakes/confinement_cases.h"
#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::ConfinementCase;
using testing::ConfinementTree;

// Reads until read returns 0 or fails. A read error ends the loop like the end of the file does,
// so a caller sees it as missing text.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
  return text;
}

class ConfinedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = folder.path() / "root";
    // The root and "outside" are siblings in one temporary folder, so a link that escapes has a
    // real place to reach and the tests can look there for damage.
    tree.emplace(root, folder.path() / "outside");
  }
  ConfinedDirectory open(LinkRule rule) {
    int error = 0;
    ConfinedDirectory directory = ConfinedDirectory::open(root.string(), rule, MissingDirectories::Fail, error);
    // This is an EXPECT, so the call still returns a directory that failed to open, and the checks
    // that follow then fail too.
    EXPECT_TRUE(directory.valid()) << error;
    return directory;
  }
  // The number of cases that went otherwise than the table says.
  int runTable(LinkRule rule) {
    ConfinedDirectory directory = open(rule);
    int failures = 0;
    for (const ConfinementCase& c : tree->cases()) {
      const int expected = rule == LinkRule::FollowInside ? c.followInside : c.refuse;
      // Starts at -1, which is no errno value, so a call that forgets to set the error matches no
      // expectation. A success has to set it to 0.
      int error = -1;
      UniqueFd fd = directory.openRegularFile(c.path, error);
      const std::string content = fd.valid() ? readAll(fd.get()) : "";
      // A case passes when the errno matches, a descriptor is returned exactly when 0 was
      // expected, and the content is right. Comparing the content catches an open that succeeded
      // on the wrong file.
      if (error != expected || fd.valid() != (expected == 0) || (expected == 0 && content != c.content)) {
        ADD_FAILURE() << c.path.substr(0, 80) << ": errno " << error << " (" << std::strerror(error) << "), expected "
                      << expected << "; read \"" << content << "\"";
        // Counted as well as reported, because the child processes of the openat2 test can hand
        // back a result only through their exit code.
        ++failures;
      }
    }
    return failures;
  }

  testing::TempFolder folder;
  fs::path root;
  // Optional because it needs the root path, which SetUp works out first. Declared after the
  // folder, it is destroyed before the folder is.
  std::optional<ConfinementTree> tree;
};

TEST_F(ConfinedPathTest, EveryCaseOfTheTableUnderBothRules) {
  EXPECT_EQ(runTable(LinkRule::FollowInside), 0);
  EXPECT_EQ(runTable(LinkRule::Refuse), 0);
}

// Without openat2 (an old kernel, or a sandbox's filter that answers ENOSYS or EPERM), the
// component walk gives the same answers.
void refuseOpenat2(int answer) {
  // The filter loads the system call number. If it is openat2, the jump goes on to the next
  // statement, which returns the chosen errno; otherwise it skips one statement and allows the
  // call. The errno travels in the low bits that SECCOMP_RET_DATA masks.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(answer) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // An unprivileged process may install a filter only after setting PR_SET_NO_NEW_PRIVS, so the
  // order matters. Exit code 90 marks a failure of this setup.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::_Exit(90);
  }
}

TEST_F(ConfinedPathTest, TheSameWithoutOpenat2) {
  // An installed filter cannot be removed again, so it has to go into a child process. In the
  // threadsafe style the child runs the test binary afresh and reaches this test through its own
  // SetUp, with its own tree.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int answer : {ENOSYS, EPERM}) {
    SCOPED_TRACE(answer);
    // The child first calls openat2 itself and exits with 91 unless it gets the chosen errno, so
    // the table cannot pass by quietly using the real call. The size of 0 would make a working
    // openat2 answer EINVAL, which matches neither ENOSYS nor EPERM. After that the exit code is
    // the sum of failed cases under both rules, and 0 is expected.
    EXPECT_EXIT(
        {
          refuseOpenat2(answer);
          errno = 0;
          const bool refused = ::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) < 0 && errno == answer;
          std::_Exit(!refused ? 91 : runTable(LinkRule::FollowInside) + runTable(LinkRule::Refuse));
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(ConfinedPathTest, ContentOnlyFromRegularFilesOfRealFileSystems) {
  int error = 0;
  for (const char* path : {"/proc/self/environ", "/proc/self/status", "/sys/kernel/uevent_seqnum"}) {
    // A kernel or container may not offer one of these files, so a missing one is skipped.
    if (!fs::exists(path)) continue;
    // The files in /proc and /sys report themselves as regular files, so a check of the file type
    // alone would let them through. The file system they are on has to be looked at too.
    EXPECT_FALSE(openRegularFile(path, error).valid()) << path;
    EXPECT_EQ(error, ENXIO) << path;
  }
  EXPECT_FALSE(openRegularFile("/dev/zero", error).valid());
  EXPECT_EQ(error, ENXIO);
  // Opening a fifo for reading normally waits for a writer, and there is none here, so a blocking
  // open would hang the test.
  EXPECT_FALSE(openRegularFile((root / "fifo").string(), error).valid()) << "opened without blocking";
  EXPECT_EQ(error, ENXIO);
  EXPECT_FALSE(openRegularFile(root.string(), error).valid());
  EXPECT_EQ(error, EISDIR);
  UniqueFd file = openRegularFile((root / "file.txt").string(), error);
  ASSERT_TRUE(file.valid()) << error;
  // O_NONBLOCK must not remain on the descriptor handed out, or the caller would inherit a flag it
  // did not ask for.
  EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0) << "back to blocking reads";
  EXPECT_EQ(readAll(file.get()), "inside");
}

TEST_F(ConfinedPathTest, LocateNamesTheItemOrWhereItsFinalLinkLeads) {
  ConfinedDirectory directory = open(LinkRule::FollowInside);
  int error = 0;
  // With Keep, the last component is not resolved, so the answer names the link itself.
  ConfinedItem kept = directory.locate("rel-file", FinalLink::Keep, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(kept.name, "rel-file");
  ConfinedItem followed = directory.locate("dir/sub/up", FinalLink::Follow, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(followed.name, "inner.txt");
  struct stat info {};
  // The answer is a pair: an open directory and a name in it. AT_SYMLINK_NOFOLLOW shows that the
  // name is the file itself and not one more link.
  ASSERT_EQ(::fstatat(followed.directory.get(), followed.name.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  ConfinedItem missing = directory.locate("dangling-in", FinalLink::Follow, error);
  ASSERT_EQ(error, 0) << "a missing target inside has a place";
  EXPECT_EQ(missing.name, "missing.txt");
  directory.locate("dangling-out", FinalLink::Follow, error);
  EXPECT_EQ(error, EXDEV);
  // "dir/.." comes back to the root, which has no name within itself, so it is given as ".". One
  // step further up, ".." is refused with EXDEV.
  ConfinedItem self = directory.locate("dir/..", FinalLink::Follow, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(self.name, ".");
  directory.locate("..", FinalLink::Follow, error);
  EXPECT_EQ(error, EXDEV);
  // The length is passed because the string would otherwise end at the NUL. A system call would
  // see just "a", so the embedded NUL has to be refused beforehand.
  directory.locate(std::string("a\0b", 3), FinalLink::Follow, error);
  EXPECT_EQ(error, EINVAL);
}

// Naming an item that is not there: the part that exists walked, the rest as written.
TEST_F(ConfinedPathTest, LeadsToNamesWhatExistsResolvedAndTheRestAsWritten) {
  ConfinedDirectory directory = open(LinkRule::FollowInside);
  int error = 0;
  EXPECT_EQ(directory.leadsTo("rel-dir/sub/deep.txt", FinalLink::Follow, error), "dir/sub/deep.txt");
  // rel-dir exists and resolves to dir. "new" does not exist, so from there on the path is worked
  // out as text: "more/.." cancels out and "x" remains, giving "dir/new/x".
  EXPECT_EQ(directory.leadsTo("rel-dir/new/more/../x", FinalLink::Follow, error), "dir/new/x");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(directory.leadsTo("dangling-in/x", FinalLink::Follow, error), "missing.txt/x");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(directory.leadsTo("rel-file", FinalLink::Keep, error), "rel-file");
  // inner.txt is a file, so nothing can exist below it. The rest is again handled as text,
  // "x/../y" becoming "y", and no error is reported.
  EXPECT_EQ(directory.leadsTo("rel-dir/inner.txt/x/../y", FinalLink::Follow, error), "dir/inner.txt/y");
  EXPECT_EQ(error, 0);
  // 300 characters exceed the 255 that Linux allows for one name. The lookup cannot succeed, yet
  // the name is kept as written instead of failing the call.
  const std::string tooLong(300, 'n');
  EXPECT_EQ(directory.leadsTo("rel-dir/" + tooLong + "/x", FinalLink::Follow, error), "dir/" + tooLong + "/x");
  EXPECT_EQ(error, 0);
  directory.leadsTo("out-dir/x", FinalLink::Follow, error);
  EXPECT_EQ(error, EXDEV);
}

TEST_F(ConfinedPathTest, CreatesThroughADanglingLinkInsideOnly) {
  ConfinedDirectory directory = open(LinkRule::FollowInside);
  int error = 0;
  // A plain open with O_CREAT and O_EXCL fails on a symbolic link, even a dangling one. Success
  // here shows that the link was resolved first and the file made at its target.
  UniqueFd made = directory.openAt("dangling-in", O_WRONLY | O_CREAT | O_EXCL, error, FinalLink::Follow, 0600);
  EXPECT_TRUE(made.valid()) << error;
  EXPECT_TRUE(fs::is_regular_file(root / "missing.txt"));
  EXPECT_FALSE(directory.openAt("dangling-out", O_WRONLY | O_CREAT, error, FinalLink::Follow, 0600).valid());
  EXPECT_EQ(error, EXDEV);
  EXPECT_FALSE(fs::exists(folder.path() / "outside/missing.txt"));
  // missing.txt exists by now, so the link no longer dangles. Under Refuse it is still turned down
  // with ELOOP, because it is a link at all.
  EXPECT_FALSE(open(LinkRule::Refuse).openAt("dangling-in", O_WRONLY | O_CREAT, error, FinalLink::Follow, 0600).valid());
  EXPECT_EQ(error, ELOOP);
}

TEST_F(ConfinedPathTest, MakesMissingFoldersAndCountsThem) {
  ConfinedDirectory directory = open(LinkRule::Refuse);
  int error = 0;
  int created = 0;
  ConfinedDirectory made = directory.openDirectory("new/a/b", MissingDirectories::Create, error, &created);
  ASSERT_TRUE(made.valid()) << error;
  EXPECT_EQ(created, 3);
  EXPECT_EQ(made.path(), (root / "new/a/b").string());
  // Reset so that the 3 of the first call cannot be taken for the count of the second.
  created = 0;
  EXPECT_TRUE(directory.openDirectory("new/a/b", MissingDirectories::Create, error, &created).valid());
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(directory.openDirectory("missing", MissingDirectories::Fail, error).valid());
  EXPECT_EQ(error, ENOENT);
  // Never through a link, inside or out, and never into a file.
  for (const char* path : {"out-dir/new", "rel-dir/new", "file.txt/new"}) {
    EXPECT_FALSE(directory.openDirectory(path, MissingDirectories::Create, error).valid()) << path;
    // Both codes are accepted because Linux answers ELOOP for a link opened with O_NOFOLLOW, but
    // ENOTDIR when O_DIRECTORY is given too. A plain file gives ENOTDIR.
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << path << " " << error;
  }
  // The refusal has to come before anything is made, so neither link target may have gained a
  // folder.
  EXPECT_FALSE(fs::exists(folder.path() / "outside/new"));
  EXPECT_FALSE(fs::exists(root / "dir/new"));
  // Under FollowInside a folder link inside is walked through, one out is not.
  ConfinedDirectory following = open(LinkRule::FollowInside);
  EXPECT_TRUE(following.openDirectory("rel-dir/made", MissingDirectories::Create, error).valid()) << error;
  EXPECT_TRUE(fs::is_directory(root / "dir/made"));
  EXPECT_FALSE(following.openDirectory("out-dir/new", MissingDirectories::Create, error).valid());
  EXPECT_EQ(error, EXDEV);
}

TEST_F(ConfinedPathTest, DeepPathsPastPathMax) {
  ConfinedDirectory directory = open(LinkRule::Refuse);
  std::string relative;
  // PATH_MAX is 4096, so no single system call takes this path whole. It has to be walked in
  // pieces.
  for (int i = 0; i < 1500; ++i) relative += "dd/";  // 4500 characters
  int error = 0;
  ConfinedDirectory deep = directory.openDirectory(relative, MissingDirectories::Create, error);
  ASSERT_TRUE(deep.valid()) << error;
  UniqueFd made = directory.openAt(relative + "end.txt", O_WRONLY | O_CREAT | O_EXCL, error, FinalLink::Follow, 0600);
  ASSERT_TRUE(made.valid()) << error;
  ConfinedItem item = directory.locate(relative + "end.txt", FinalLink::Keep, error);
  ASSERT_EQ(error, 0);
  struct stat info {};
  // The full path could not be passed to a system call, but the open directory with the short name
  // "end.txt" still reaches the file.
  EXPECT_EQ(::fstatat(item.directory.get(), item.name.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
}

// A thread puts a regular file and a link out in turn at one name while another opens it:
// every open gives the file or a refusal, never what lies outside.
TEST_F(ConfinedPathTest, ALinkSwappedInMidCallIsNeverFollowedOut) {
  const fs::path name = root / "rr.txt";
  const fs::path regular = root / ".rr-regular";
  const fs::path link = root / ".rr-link";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ignored;
    while (!stop.load()) {
      ConfinementTree::write(regular, "inside");
      fs::rename(regular, name, ignored);
      fs::create_symlink(folder.path() / "outside/secret.txt", link, ignored);
      // Each item is made under a side name and renamed over the shared one. A rename replaces its
      // target in one step, so after the first round the name is there at all times, as the file
      // or as the link.
      fs::rename(link, name, ignored);
    }
  });
  for (LinkRule rule : {LinkRule::FollowInside, LinkRule::Refuse}) {
    ConfinedDirectory directory = open(rule);
    int opened = 0;
    // Stops after 300 successful opens, or after 30000 tries if refusals are frequent.
    for (int i = 0; i < 30000 && opened < 300; ++i) {
      int error = 0;
      UniqueFd fd = directory.openRegularFile("rr.txt", error);
      // A refusal is a fair outcome here, whatever its errno. What matters is the content of the
      // opens that succeed.
      if (!fd.valid()) continue;
      ++opened;
      ASSERT_EQ(readAll(fd.get()), "inside") << "read through a link swapped in";
    }
    // If nothing had opened, the content check would never have run and the loop would prove
    // nothing.
    EXPECT_GT(opened, 0);
  }
  // The swapper loops until it sees the flag, so the flag has to be set before the join.
  stop = true;
  swapper.join();
}

// The plain-name form the unzip service walks with (formerly its own ContainedDirectory).
TEST(ConfinedDirectoryNames, MakesMissingFoldersAndCountsThem) {
  testing::TempFolder folder;
  int error = 0;
  // Neither "dest" nor "deeper" exists yet, so Create applies to the root folder itself as well as
  // to folders below it.
  ConfinedDirectory root = ConfinedDirectory::open((folder.path() / "dest/deeper").string(), LinkRule::Refuse,
                                                   MissingDirectories::Create, error);
  ASSERT_TRUE(root.valid()) << error;
  int created = 0;
  const std::vector<std::string> path = {"a", "b", "c"};
  EXPECT_TRUE(root.openDirectory(path, MissingDirectories::Create, error, &created).valid());
  EXPECT_EQ(created, 3);
  created = 0;
  EXPECT_TRUE(root.openDirectory(path, MissingDirectories::Create, error, &created).valid());
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(fs::is_directory(folder.path() / "dest/deeper/a/b/c"));
  // The vector type is spelled out because a bare brace list with one string could also form the
  // overload's single path.
  EXPECT_FALSE(root.openDirectory(std::vector<std::string>{"missing"}, MissingDirectories::Fail, error).valid());
  EXPECT_EQ(error, ENOENT);
}

// A link anywhere on the way is refused, whether it points inside or outside; so is a file.
TEST(ConfinedDirectoryNames, NeverFollowsALinkOrEntersAFile) {
  testing::TempFolder folder;
  fs::create_directories(folder.path() / "dest/inside");
  fs::create_directories(folder.path() / "outside");
  fs::create_directory_symlink(folder.path() / "outside", folder.path() / "dest/out");
  // The target is relative to the folder that holds the link, so it means dest/inside.
  fs::create_directory_symlink("inside", folder.path() / "dest/in");
  folder.write("dest/file", "x");
  int error = 0;
  ConfinedDirectory root =
      ConfinedDirectory::open((folder.path() / "dest").string(), LinkRule::Refuse, MissingDirectories::Fail, error);
  ASSERT_TRUE(root.valid());
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
           {"out"}, {"out", "new"}, {"in"}, {"file"}, {"file", "new"}}) {
    SCOPED_TRACE(path.back());
    // Create is passed so that following a link would leave a trace: {"out", "new"} would make a
    // folder outside, which the last check would find.
    EXPECT_FALSE(root.openDirectory(path, MissingDirectories::Create, error).valid());
    EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
  }
  EXPECT_TRUE(fs::is_empty(folder.path() / "outside"));
}

}  // namespace
}  // namespace pelmora
