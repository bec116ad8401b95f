// Byte buffers between the page and the host in the real web view, both ways, byte for byte:
// FileWriter write of an ArrayBuffer, of a typed-array view with an offset and of a DataView,
// and readAsArrayBuffer, at 0, 1, 3, 64 KiB and 1 MiB + 1 bytes. Once over the byte channel of
// Pelmora's web process extension, and once with the extension missing (Base64), which must
// give the same bytes.

#include "bridge/result_limits.h"
#include "e2e_host.h"
#include "fakes/temp_folder.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kBytesConfig[] =
    "<widget id=\"org.pelmora.e2e.bytes\">"
    "<content src=\"bytes.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "</widget>";

const std::vector<std::size_t> kSizes = {0, 1, 3, 65536, (std::size_t{1} << 20) + 1};

// bytesE2E's pattern (tests/e2e/pages/bytes.js).
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed;
  for (auto& byte : bytes) {
    x = x * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  const std::string text = readFile(path);
  return {text.begin(), text.end()};
}

class ByteChannelE2E : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Without the extension: a folder that does not hold the module.
    if (!GetParam()) setenv("PELMORA_WEB_PROCESS_EXTENSIONS_DIR", empty.path().c_str(), 1);
    sandbox.emplace((home.path() / "home").string(), host.packagePath());
    ASSERT_TRUE(sandbox->ensureCreated());
    host.platform.fileManager = &fileManager;
    host.platform.sandbox = &*sandbox;
    host.recreateController();
    ASSERT_TRUE(host.start());
  }
  void TearDown() override { unsetenv("PELMORA_WEB_PROCESS_EXTENSIONS_DIR"); }

  testing::TempFolder home{"pelmora-bytes-e2e"};
  testing::TempFolder empty{"pelmora-no-extension"};
  FileManagerPosix fileManager;
  std::optional<SandboxDirectories> sandbox;
  E2EHost host{kBytesConfig};
};

TEST_P(ByteChannelE2E, BytesCrossBothWaysByteForByte) {
  const bool withExtension = GetParam();
  std::string sizes = "[";
  for (std::size_t size : kSizes) sizes += (sizes.size() > 1 ? "," : "") + std::to_string(size);
  sizes += "]";
  host.evaluate("bytesE2E.run('trips', () => bytesE2E.roundTrips(" + sizes + ")); 'started'");
  ASSERT_TRUE(host.waitFor("e2e.results.trips.done", 120)) << host.json("e2e.results.trips");
  const Json outcome = Json::parse(host.json("e2e.results.trips"), nullptr, false);
  ASSERT_FALSE(outcome.contains("error")) << outcome.dump();
  const Json& value = outcome["value"];
  EXPECT_EQ(value["channel"], withExtension) << "the page library finds the channel exactly when the extension runs";
  EXPECT_EQ(host.webView().pageHasByteChannel(), withExtension);
  ASSERT_EQ(value["sizes"].size(), kSizes.size());
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    const Json& got = value["sizes"][i];
    const std::size_t size = kSizes[i];
    SCOPED_TRACE("size " + std::to_string(size));
    EXPECT_EQ(got["wroteWhole"], size);
    EXPECT_EQ(got["wroteView"], size);
    for (const char* check : {"whole", "view", "dataView", "slice", "again"}) EXPECT_EQ(got[check], true) << check;
    EXPECT_EQ(got["readLength"], size);
    EXPECT_EQ(got["wrongType"], false);
    // On disk, byte for byte.
    const fs::path root = sandbox->documentsDirectory();
    EXPECT_EQ(fileBytes(root / ("whole-" + std::to_string(size) + ".bin")), pattern(size, size + 1));
    std::vector<std::uint8_t> backing = pattern(size + 9, size + 2);
    const std::size_t offset = size % 2 == 0 && size > 0 ? 4 : 5;
    EXPECT_EQ(fileBytes(root / ("view-" + std::to_string(size) + ".bin")),
              std::vector<std::uint8_t>(backing.begin() + offset, backing.begin() + offset + size));
    EXPECT_EQ(fileBytes(root / ("dataview-" + std::to_string(size) + ".bin")),
              std::vector<std::uint8_t>(backing.begin() + 3, backing.begin() + 3 + size));
  }
}

// A file larger than one Base64 result carries reaches a page with the byte channel whole; a
// page without it is told the read is too large, before anything is read.
TEST_P(ByteChannelE2E, AReadLargerThanBase64CarriesNeedsTheByteChannel) {
  const std::uint64_t size = kMaxResultBytes + 3;
  const fs::path path = fs::path(sandbox->documentsDirectory()) / "big.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out.put('\x11');
  }
  fs::resize_file(path, size);  // sparse in between
  const std::vector<std::pair<std::uint64_t, char>> marks = {{size / 2, '\x22'}, {size - 1, '\x33'}};
  {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, value] : marks) {
      out.seekp(static_cast<std::streamoff>(offset));
      out.put(value);
    }
  }
  host.evaluate("bytesE2E.run('big', () => bytesE2E.bigRead('big.bin', [0, 1, " + std::to_string(size / 2) + ", " +
                std::to_string(size - 1) + "])); 'started'");
  ASSERT_TRUE(host.waitFor("e2e.results.big.done", 120)) << host.json("e2e.results.big");
  const Json outcome = Json::parse(host.json("e2e.results.big"), nullptr, false);
  if (GetParam()) {
    ASSERT_FALSE(outcome.contains("error")) << outcome.dump();
    EXPECT_EQ(outcome["value"]["length"], size);
    EXPECT_EQ(outcome["value"]["at"], Json::parse("[17, 0, 34, 51]"));
  } else {
    ASSERT_TRUE(outcome.contains("error")) << outcome.dump();
    EXPECT_NE(outcome["error"].get<std::string>().find("File read too large"), std::string::npos) << outcome.dump();
  }
}

// Only the top-level document gets the channel: a frame of the app's page (here a same-origin
// srcdoc frame, whose window the page can read) has none. That hostile frames cannot use the
// page's channel either is tried in bridge_access_e2e_test.cc (tests/e2e/pages/hostile.js).
TEST_P(ByteChannelE2E, FramesHaveNoChannel) {
  host.evaluate("(function(){var f=document.createElement('iframe');f.id='inner';f.srcdoc='<p>inner</p>';"
                "f.onload=function(){f.dataset.loaded='1'};document.body.appendChild(f);return 'ok'})()");
  ASSERT_TRUE(host.waitFor("document.getElementById('inner').dataset.loaded", 20));
  EXPECT_EQ(host.evaluate("typeof document.getElementById('inner').contentWindow.pelmoraByteChannel"), "undefined");
  EXPECT_EQ(host.evaluate("typeof window.pelmoraByteChannel"), GetParam() ? "object" : "undefined");
}

INSTANTIATE_TEST_SUITE_P(Paths, ByteChannelE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ByteChannel" : "Base64WithoutTheExtension";
                         });

}  // namespace
}  // namespace pelmora::e2e
