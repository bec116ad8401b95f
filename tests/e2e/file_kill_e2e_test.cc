// A write that replaces a file's content, killed in the middle: the real host (`pelmora run`)
// runs an app whose page overwrites a 50 MiB file again and again through pelmora.file; the
// test kills it with SIGKILL at moments spread over the writes and then finds the file whole,
// holding one write's content (the old or the new), never a mix or a cut.

#include "harness.h"

#include <gtest/gtest.h>
#include <signal.h>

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
  ASSERT_TRUE(fs::exists(PELMORA_BINARY)) << PELMORA_BINARY;
  ProgramHome home;
  const fs::path app = home.package("app", kConfig, {{"www/index.html", kPage}});
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::error_code ignored;
    fs::remove(home.documents() / "ready", ignored);
    RunningProgram host = home.start(app, {});
    ASSERT_GT(host.pid(), 0);
    const bool ready = pollUntil([&] { return fs::exists(home.documents() / "ready"); }, 90);
    // Spread over the overwrites that follow (each takes a good part of a second).
    if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(150 + 330 * round));
    host.kill();
    ASSERT_TRUE(ready) << "the app did not start writing";
    const char content = uniformContent(home.documents() / "big.bin");
    EXPECT_TRUE(content == 'A' || content == 'B' || content == 'C') << "the file is cut or mixed";
  }
}

TEST(FileKillE2E, AnAppendKilledPartWayIsRolledBackAtTheNextStart) {
  ProgramHome home;
  const fs::path app = home.package("app", kConfig, {{"www/index.html", kAppendPage}});
  constexpr std::uintmax_t kOld = 16u << 20;
  constexpr std::uintmax_t kNew = kOld + (128u << 20);

  // Killed when the file has some of the appended bytes, not all.
  RunningProgram host = home.start(app, {});
  ASSERT_GT(host.pid(), 0);
  bool cut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!cut && std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    const fs::path documents = home.documents();
    const std::uintmax_t size = fs::file_size(documents / "big.bin", error);
    if (!error && fs::exists(documents / "ready") && size > kOld && size < kNew) {
      ::kill(host.pid(), SIGKILL);
      cut = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  host.kill();
  ASSERT_TRUE(cut) << "the app never stood in the middle of an append";
  std::error_code error;
  const std::uintmax_t killedAt = fs::file_size(home.documents() / "big.bin", error);
  // The kill may land just as the append ends (the whole file), or in it.
  EXPECT_GT(killedAt, kOld);

  // The next start cuts the file back to its old content.
  writePackageFile(app, "www/index.html", kStartedPage);
  RunningProgram again = home.start(app, {});
  ASSERT_GT(again.pid(), 0);
  pollUntil([&] { return fs::exists(home.documents() / "started"); }, 90);
  again.kill();
  ASSERT_TRUE(fs::exists(home.documents() / "started")) << "the app did not start again";
  const std::uintmax_t size = fs::file_size(home.documents() / "big.bin", error);
  if (killedAt < kNew) {
    EXPECT_EQ(size, kOld) << "the interrupted append was not rolled back (" << killedAt << " bytes after the kill)";
  }
  EXPECT_TRUE(size == kOld || size == kNew) << size;
}

}  // namespace
}  // namespace pelmora::e2e
