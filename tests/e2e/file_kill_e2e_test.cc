// A write that replaces a file's content, killed in the middle: the real host (`pelmora run`)
// runs an app whose page overwrites a 50 MiB file again and again through pelmora.file; the
// test kills it with SIGKILL at moments spread over the writes and then finds the file whole,
// holding one write's content (the old or the new), never a mix or a cut.

#include "e2e_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = 50u << 20;

constexpr char kConfig[] =
    "<widget id=\"org.pelmora.e2e.kill\">"
    "<content src=\"index.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "</widget>";

// Writes A…A, then B…B, C…C, A…A, ... over the whole file, each at position 0.
constexpr char kPage[] = R"(<!doctype html><meta charset="utf-8"><script src="pelmora.js"></script><script>
document.addEventListener('deviceready', async () => {
  const fs = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT, 0);
  const big = await fs.root.getFile('big.bin', { create: true });
  const size = 50 * 1024 * 1024;
  await big.write(new Uint8Array(size).fill(65).buffer, 0);
  await fs.root.getFile('ready', { create: true });
  for (let i = 1; ; i++) await big.write(new Uint8Array(size).fill(65 + (i % 3)).buffer, 0);
});
</script>)";

// Appends B…B after A…A, cuts the file back to A…A, and again.
constexpr char kAppendPage[] = R"(<!doctype html><meta charset="utf-8"><script src="pelmora.js"></script><script>
document.addEventListener('deviceready', async () => {
  const fs = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT, 0);
  const big = await fs.root.getFile('big.bin', { create: true });
  const size = 16 * 1024 * 1024;
  await big.write(new Uint8Array(size).fill(65).buffer, 0);
  await fs.root.getFile('ready', { create: true });
  const appended = new Uint8Array(8 * size).fill(66).buffer;
  for (;;) {
    await big.write(appended, size);
    await big.truncate(size);
  }
});
</script>)";

// A page that only says the host has started (and so has rolled back what it had to).
constexpr char kStartedPage[] = R"(<!doctype html><meta charset="utf-8"><script src="pelmora.js"></script><script>
document.addEventListener('deviceready', async () => {
  const fs = await pelmora.file.requestFileSystem(pelmora.file.PERSISTENT, 0);
  await fs.root.getFile('started', { create: true });
});
</script>)";

// The letter every byte of the file holds, or 0 when the file is cut or mixed.
char uniformContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != kSize) return 0;
  return bytes.find_first_not_of(bytes[0]) == std::string::npos ? bytes[0] : 0;
}

TEST(FileKillE2E, AKilledOverwriteLeavesTheOldContentOrTheNew) {
  const fs::path binary = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "pelmora";
  ASSERT_TRUE(fs::exists(binary)) << binary;
  const fs::path root = fs::temp_directory_path() / ("pelmora-kill-e2e-" + std::to_string(::getpid()));
  fs::create_directories(root / "app" / "www");
  std::ofstream(root / "app" / "config.xml") << kConfig;
  std::ofstream(root / "app" / "www" / "index.html") << kPage;
  fs::copy_file(fs::path(PELMORA_SOURCE_DIR) / "js" / "pelmora.js", root / "app" / "www" / "pelmora.js");
  // The app's Documents folder, wherever the host put its sandbox under the data home.
  const auto documentsFolder = [&]() -> fs::path {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(root / "data" / "pelmora", error)) {
      if (fs::exists(item.path() / "Documents" / "big.bin")) return item.path() / "Documents";
    }
    return root / "none";
  };

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ignored;
    fs::remove(documentsFolder() / "ready", ignored);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::execl(binary.c_str(), binary.c_str(), "run", (root / "app").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fs::exists(documentsFolder() / "ready") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool ready = fs::exists(documentsFolder() / "ready");
    // Spread over the overwrites that follow (each takes a good part of a second).
    if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(150 + 330 * round));
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
    ASSERT_TRUE(ready) << "the app did not start writing";
    const char content = uniformContent(documentsFolder() / "big.bin");
    EXPECT_TRUE(content == 'A' || content == 'B' || content == 'C') << "the file is cut or mixed";
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(FileKillE2E, AnAppendKilledPartWayIsRolledBackAtTheNextStart) {
  const fs::path binary = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "pelmora";
  const fs::path root = fs::temp_directory_path() / ("pelmora-append-kill-e2e-" + std::to_string(::getpid()));
  fs::create_directories(root / "app" / "www");
  std::ofstream(root / "app" / "config.xml") << kConfig;
  std::ofstream(root / "app" / "www" / "index.html") << kAppendPage;
  fs::copy_file(fs::path(PELMORA_SOURCE_DIR) / "js" / "pelmora.js", root / "app" / "www" / "pelmora.js");
  const auto documentsFolder = [&]() -> fs::path {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(root / "data" / "pelmora", error)) {
      if (fs::exists(item.path() / "Documents")) return item.path() / "Documents";
    }
    return root / "none";
  };
  const auto start = [&] {
    const pid_t host = ::fork();
    if (host == 0) {
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::execl(binary.c_str(), binary.c_str(), "run", (root / "app").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return host;
  };
  const auto stop = [](pid_t host) {
    ::kill(host, SIGKILL);
    int status = 0;
    ::waitpid(host, &status, 0);
  };
  constexpr std::uintmax_t kOld = 16u << 20;
  constexpr std::uintmax_t kNew = kOld + (128u << 20);

  // Killed when the file has some of the appended bytes, not all.
  const pid_t host = start();
  ASSERT_GE(host, 0);
  bool cut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!cut && std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(documentsFolder() / "big.bin", error);
    if (!error && fs::exists(documentsFolder() / "ready") && size > kOld && size < kNew) {
      ::kill(host, SIGKILL);
      cut = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop(host);
  ASSERT_TRUE(cut) << "the app never stood in the middle of an append";
  std::error_code error;
  const std::uintmax_t killedAt = fs::file_size(documentsFolder() / "big.bin", error);
  // The kill may land just as the append ends (the whole file), or in it.
  EXPECT_GT(killedAt, kOld);

  // The next start cuts the file back to its old content.
  std::ofstream(root / "app" / "www" / "index.html", std::ios::trunc) << kStartedPage;
  const pid_t again = start();
  ASSERT_GE(again, 0);
  const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!fs::exists(documentsFolder() / "started") && std::chrono::steady_clock::now() < started) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop(again);
  ASSERT_TRUE(fs::exists(documentsFolder() / "started")) << "the app did not start again";
  const std::uintmax_t size = fs::file_size(documentsFolder() / "big.bin", error);
  if (killedAt < kNew) {
    EXPECT_EQ(size, kOld) << "the interrupted append was not rolled back (" << killedAt << " bytes after the kill)";
  }
  EXPECT_TRUE(size == kOld || size == kNew) << size;
  fs::remove_all(root, error);
}

}  // namespace
}  // namespace pelmora::e2e
