// The transfer service's local sources and targets against the one confinement rule: the table
// of hostile paths (fakes/confinement_cases.h) as upload sources (file-system URLs and local
// paths) and as "file:" download sources, download targets through links in and out, sources
// that would never end or never open (a FIFO, /dev/zero, /proc/self/environ), and a link
// swapped in while uploads read.

#include "fakes/confinement_cases.h"
#include "fakes/test_http_server.h"
#include "fakes/transfer_test_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kOK = static_cast<int>(PLMCommandStatus::OK);

class TransferConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    server.http().Post("/upload", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard guard(lock);
      received.push_back(request.body);
      response.set_content("stored", "text/plain");
    });
    server.start();
    documents = host.files.documents();
    outside = host.files.root + "/outside";
    tree.emplace(documents + "/t", outside);
  }
  void TearDown() override { server.stop(); }

  // Uploads `source` as a raw body; the final result.
  PLMPluginResult upload(const std::string& source, const std::string& id) {
    host.call("upload", {source, server.url("/upload"), nullptr, nullptr, nullptr, nullptr, false, true,
                         Json{{"Content-Type", "application/octet-stream"}}, "u-" + id},
              id);
    std::vector<PLMPluginResult> results = host.waitForEnd(id);
    return results.empty() ? PLMPluginResult() : results.back();
  }
  PLMPluginResult download(const std::string& source, const std::string& target, const std::string& id) {
    host.call("download", {source, target, false, "d-" + id}, id);
    std::vector<PLMPluginResult> results = host.waitForEnd(id);
    return results.empty() ? PLMPluginResult() : results.back();
  }
  std::string lastReceived() {
    std::lock_guard guard(lock);
    return received.empty() ? "" : received.back();
  }
  bool secretSent() {
    std::lock_guard guard(lock);
    for (const std::string& body : received) {
      if (body == ConfinementTree::kSecret) return true;
    }
    return false;
  }

  TestHttpServer server;
  TransferTestHost host;
  std::string documents;
  std::string outside;
  std::optional<ConfinementTree> tree;
  std::mutex lock;
  std::vector<std::string> received;
};

TEST_F(TransferConfinement, UploadSourcesFollowTheFileServicesRules) {
  int n = 0;
  for (const ConfinementCase& c : tree->cases()) {
    for (const std::string& source : {FileTestHost::url("persistent", "/t/" + c.path), documents + "/t/" + c.path}) {
      SCOPED_TRACE(source.substr(0, 100));
      const PLMPluginResult result = upload(source, "u" + std::to_string(++n));
      if (c.followInside == 0) {
        ASSERT_EQ(static_cast<int>(result.status()), kOK);
        EXPECT_EQ(lastReceived(), c.content);
      } else {
        ASSERT_TRUE(result.message() && result.message()->is_object());
        EXPECT_EQ((*result.message())["code"], 1);
      }
    }
  }
  EXPECT_FALSE(secretSent());
}

// The file service reads a link that stays inside its root; an upload of it did not.
TEST_F(TransferConfinement, ALinkInsideTheRootIsUploadedAsTheFileServiceReadsIt) {
  const PLMPluginResult result = upload(FileTestHost::url("persistent", "/t/rel-file"), "in");
  ASSERT_EQ(static_cast<int>(result.status()), kOK);
  EXPECT_EQ(lastReceived(), "inside");
}

TEST_F(TransferConfinement, FileDownloadSourcesFollowTheSameRules) {
  int n = 0;
  for (const ConfinementCase& c : tree->cases()) {
    SCOPED_TRACE(c.path.substr(0, 80));
    const std::string target = FileTestHost::url("persistent", "/copy" + std::to_string(++n));
    const PLMPluginResult result = download("file://" + documents + "/t/" + c.path, target, "d" + std::to_string(n));
    if (c.followInside == 0) {
      ASSERT_EQ(static_cast<int>(result.status()), kOK);
      EXPECT_EQ(FileTestHost::readText(documents + "/copy" + std::to_string(n)), c.content);
    } else {
      ASSERT_TRUE(result.message() && result.message()->is_object());
      EXPECT_EQ((*result.message())["code"], 3);
      EXPECT_FALSE(FileTestHost::exists(documents + "/copy" + std::to_string(n)));
    }
  }
}

// Each of these once hung the transfer (a FIFO blocks the open for ever), filled the sandbox
// (/dev/zero never ends) or copied the host's environment into the app's files.
TEST_F(TransferConfinement, SourcesThatNeverEndOrNeverOpenAreRefusedAtOnce) {
  const std::string fifo = documents + "/t/fifo";
  int n = 0;
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/proc/self/environ")}) {
    SCOPED_TRACE(path);
    const std::string id = std::to_string(++n);
    const PLMPluginResult downloaded = download("file://" + path, FileTestHost::url("persistent", "/got" + id), "d" + id);
    ASSERT_TRUE(downloaded.message() && downloaded.message()->is_object());
    EXPECT_EQ((*downloaded.message())["code"], 3);
    const std::vector<std::string> lines = host.files.log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.starts_with("File Transfer Error: Cannot read file://" + path + ": ");
              }),
              1);
    EXPECT_FALSE(FileTestHost::exists(documents + "/got" + id));
    const PLMPluginResult uploaded = upload(path, "u" + id);
    ASSERT_TRUE(uploaded.message() && uploaded.message()->is_object());
    EXPECT_EQ((*uploaded.message())["code"], 1);
  }
  std::lock_guard guard(lock);
  EXPECT_TRUE(received.empty());
}

TEST_F(TransferConfinement, DownloadTargetsStayBelowTheirRoot) {
  struct Case {
    std::string target;
    bool written;
    std::string landsAt;  // below documents/t, when written
  };
  const std::vector<Case> cases = {
      {"rel-dir/new.txt", true, "dir/new.txt"},      // through a folder link inside
      {"out-dir/new.txt", false, ""},                // through a folder link out
      {"out-abs", true, "out-abs"},                  // a link out at the target: replaced, not followed
      {"dangling-out", true, "dangling-out"},
      {"dir/escape", true, "dir/escape"},
      {"../../../outside/new.txt", false, ""},
      {"fifo", false, ""},
      {"dir", false, ""},
  };
  server.http().Get("/body", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("downloaded", "text/plain");
  });
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const PLMPluginResult result =
        download(server.url("/body"), FileTestHost::url("persistent", "/t/" + c.target), "t" + std::to_string(++n));
    if (c.written) {
      ASSERT_EQ(static_cast<int>(result.status()), kOK);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(documents + "/t/" + c.landsAt)));
      EXPECT_EQ(FileTestHost::readText(documents + "/t/" + c.landsAt), "downloaded");
    } else {
      ASSERT_TRUE(result.message() && result.message()->is_object());
      EXPECT_EQ((*result.message())["code"], 1);
    }
  }
  EXPECT_EQ(FileTestHost::readText(outside + "/secret.txt"), ConfinementTree::kSecret);
  EXPECT_FALSE(FileTestHost::exists(outside + "/new.txt"));
  EXPECT_FALSE(FileTestHost::exists(outside + "/missing.txt"));
}

// A regular file and a link to a file outside swapped in turn over the source name while
// uploads read it: the server gets the file or nothing, never the secret.
TEST_F(TransferConfinement, ALinkSwappedInWhileUploadingIsNeverFollowedOut) {
  const std::string name = documents + "/rr.txt";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ignored;
    while (!stop.load()) {
      ConfinementTree::write(documents + "/.rr-regular", "inside");
      fs::rename(documents + "/.rr-regular", name, ignored);
      fs::create_symlink(outside + "/secret.txt", documents + "/.rr-link", ignored);
      fs::rename(documents + "/.rr-link", name, ignored);
    }
  });
  for (int i = 0; i < 600 && !secretSent(); ++i) {
    upload(i % 2 ? name : FileTestHost::url("persistent", "/rr.txt"), "r" + std::to_string(i));
  }
  stop = true;
  swapper.join();
  EXPECT_FALSE(secretSent());
}

}  // namespace
}  // namespace pelmora::testing
