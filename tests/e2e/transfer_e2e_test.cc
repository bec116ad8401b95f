// The transfer service end to end: pelmora.transfer in a real WebKitGTK page, the File and
// FileTransfer services started from config.xml, the libcurl client and a cpp-httplib server
// on 127.0.0.1.

#include "fakes/test_http_server.h"
#include "harness.h"
#include "platform/linux/network/http_client_curl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::TestHttpServer;

// Both features name their native class through the ios-package param; File is also marked onload.
constexpr char kTransferConfig[] =
    "<widget id=\"org.pelmora.e2e.transfer\">"
    "<content src=\"transfer.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "<feature name=\"FileTransfer\"><param name=\"ios-package\" value=\"PLMFileTransfer\"/></feature>"
    "</widget>";

// 4 MiB, or 4194304 bytes: the length both routes announce, and the loaded and total values the
// finished download must report.
constexpr std::size_t kSize = 4 * 1024 * 1024;

class TransferE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    body.assign(kSize, '\0');
    // The pattern repeats only every 251 bytes, a prime, so a block lost or shifted by a power of
    // two changes the comparison. Byte 9, for example, is 279 % 251 = 28.
    for (std::size_t i = 0; i < kSize; ++i) body[i] = static_cast<char>(i * 31 % 251);
    server.http().Get("/big", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/octet-stream");
    });
    server.http().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      // The response announces kSize bytes but hands out only 1000. The next call, at offset 1000,
      // waits and then returns false, so this download can report progress but can never complete.
      response.set_content_provider(kSize, "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(body.data(), 1000);
                                      std::unique_lock guard(lock);
                                      // The predicate reads `open` under the lock, so a release
                                      // that comes before the wait is not lost.
                                      released.wait_for(guard, std::chrono::seconds(20), [this] { return open; });
                                      return false;
                                    });
    });
    server.start();
    host.platform.httpClient = &http;
    ASSERT_TRUE(host.start());
  }
  // The gate opens before the server stops, so a /slow handler still waiting wakes at once instead
  // of sitting out its 20 seconds.
  void TearDown() override {
    {
      std::lock_guard guard(lock);
      open = true;
      released.notify_all();
    }
    server.stop();
  }

  fs::path documents() const { return host.documents(); }

  std::string body;
  TestHttpServer server;
  std::mutex lock;
  std::condition_variable released;
  bool open = false;
  // The platform holds a plain pointer to this client. It is declared before the host and
  // therefore destroyed after it.
  CurlHttpClient http;
  E2EApp host{AppOptions(kTransferConfig).withSandbox().withRunner("transferE2E")};
};

TEST_F(TransferE2E, DownloadWithProgressThenAnAbortThatKeepsTheOldTarget) {
  Json downloaded = host.scenario("download", "transferE2E.download('" + server.url("/big") +
                                             "', 'plmfile://localhost/persistent/big.bin')");
  ASSERT_TRUE(downloaded.is_object());
  EXPECT_GE(downloaded["progressCount"].get<int>(), 1);
  EXPECT_EQ(downloaded["allComputable"], true);
  EXPECT_EQ(downloaded["last"]["loaded"], kSize);
  EXPECT_EQ(downloaded["last"]["total"], kSize);
  EXPECT_EQ(downloaded["entry"], (Json{{"name", "big.bin"}, {"fullPath", "/big.bin"}, {"isFile", true},
                                       {"filesystem", "persistent"}}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print 4 MiB of bytes.
  EXPECT_TRUE(readFile(documents() / "big.bin") == body);

  Json aborted = host.scenario("abort", "transferE2E.abortAfterFirstProgress('" + server.url("/slow") +
                                       "', 'plmfile://localhost/persistent/big.bin')");
  ASSERT_TRUE(aborted.is_object());
  EXPECT_EQ(aborted["resolved"], false);
  EXPECT_EQ(aborted["error"]["code"], 4);
  EXPECT_EQ(aborted["error"]["codeName"], "ABORT_ERR");
  EXPECT_GE(aborted["progressCount"].get<int>(), 1);
  // The finished download survives the aborted one that aimed at the same file.
  EXPECT_TRUE(readFile(documents() / "big.bin") == body);
  // Counts regular files directly in the folder; big.bin must be the only one.
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(documents())) files += item.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

}  // namespace
}  // namespace pelmora::e2e
