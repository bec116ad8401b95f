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

}  // namespace
}  // namespace pelmora::e2e
