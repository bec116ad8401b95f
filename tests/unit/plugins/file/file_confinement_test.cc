// The file service and its plmfile: loader against the one confinement rule: the table of
// hostile paths (fakes/confinement_cases.h) through readAsText and the loader, and a link to a
// file outside swapped in and out under a name while both read it.

#include "fakes/confinement_cases.h"
#include "fakes/file_test_host.h"
#include "plugins/file/file_error.h"
#include "plugins/file/filesystem_url_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::ConfinementCase;
using testing::ConfinementTree;
using testing::FileTestHost;

// The loader's answer to a GET of `url`, its streamed body read whole.
std::pair<int, std::string> fetch(const std::shared_ptr<PLMFile>& plugin, const std::string& url) {
  std::optional<URLSchemeResponse> answer;
  PLMFilesystemURLProtocol::startLoading(plugin, *Url::parse(url), [&](URLSchemeResponse response) { answer = std::move(response); });
  if (!answer) return {0, ""};
  std::string body(answer->body.begin(), answer->body.end());
  if (answer->bodyStream) {
    std::uint8_t buffer[4096];
    std::int64_t count;
    while ((count = answer->bodyStream->read(buffer, sizeof buffer)) > 0) body.append(buffer, buffer + count);
  }
  return {answer->status, body};
}

class FileConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    host.start();
    tree.emplace(host.documents(), host.root + "/outside");
  }
  static std::string url(const std::string& path) { return FileTestHost::url("persistent", "/" + path); }

  FileTestHost host;
  std::optional<ConfinementTree> tree;
};

TEST_F(FileConfinement, ReadsAndTheLoaderFollowTheTable) {
  for (const ConfinementCase& c : tree->cases()) {
    SCOPED_TRACE(c.path.substr(0, 60));
    PLMPluginResult read = host.callOne("readAsText", {url(c.path), "UTF-8", 0, -1});
    const auto [status, body] = fetch(host.plugin, url(c.path));
    if (c.followInside == 0) {
      EXPECT_EQ(read.status(), PLMCommandStatus::OK);
      EXPECT_EQ(read.message().value_or(Json()), c.content);
      EXPECT_EQ(status, 200);
      EXPECT_EQ(body, c.content);
    } else {
      EXPECT_NE(read.status(), PLMCommandStatus::OK);
      // A path that leads out is refused as such; what is inside but unreadable is not found
      // or not readable.
      if (c.followInside == EXDEV || c.followInside == ELOOP) EXPECT_EQ(testing::codeOf(read), ENCODING_ERR);
      EXPECT_EQ(status, 404);
      EXPECT_EQ(body, "");
    }
  }
}

// The retest's race: a loop renames a regular file and a link to a file outside over one name
// in turn while reads run. Every read gives the file's text or fails; none gives the secret.
TEST_F(FileConfinement, ALinkSwappedInWhileReadingIsNeverFollowedOut) {
  const std::string name = host.documents() + "/rr.txt";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ignored;
    const std::string regular = host.documents() + "/.rr-regular";
    const std::string link = host.documents() + "/.rr-link";
    while (!stop.load()) {
      ConfinementTree::write(regular, "inside");
      fs::rename(regular, name, ignored);
      fs::create_symlink(host.root + "/outside/secret.txt", link, ignored);
      fs::rename(link, name, ignored);
    }
  });
  int leakedReads = 0;
  int leakedFetches = 0;
  int readsOk = 0;
  // Before reads were opened by descriptor, both leaked within the first hundred rounds.
  for (int i = 0; i < 500 && (leakedReads == 0 || leakedFetches == 0); ++i) {
    PLMPluginResult read = host.callOne("readAsText", {url("rr.txt"), "UTF-8", 0, -1});
    if (read.status() == PLMCommandStatus::OK) {
      ++readsOk;
      if (read.message().value_or(Json()) != "inside") ++leakedReads;
    }
    const auto [status, body] = fetch(host.plugin, url("rr.txt"));
    if (status == 200 && body != "inside") ++leakedFetches;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leakedReads, 0) << "readAsText returned the file outside";
  EXPECT_EQ(leakedFetches, 0) << "plmfile: served the file outside";
  EXPECT_GT(readsOk, 0);
}

// 2000 folders, each made inside the one before: every call resolves its whole path, and a
// resolution that looked at each prefix of the path on its own (depth squared per call) took
// minutes for this; one walk per call takes about a second.
TEST_F(FileConfinement, TwoThousandNestedFoldersAreMadeOneInsideTheOther) {
  constexpr int kDepth = 2000;
  std::string directory = url("");
  for (int level = 0; level < kDepth; ++level) {
    PLMPluginResult made = host.callOne("getDirectory", {directory, "d", Json{{"create", true}}});
    ASSERT_EQ(made.status(), PLMCommandStatus::OK) << "level " << level;
    directory = FileTestHost::url("persistent", (*made.message())["fullPath"].get<std::string>());
  }
  std::string deepest;
  for (int level = 0; level < kDepth; ++level) deepest += "/d";
  EXPECT_EQ(directory, FileTestHost::url("persistent", deepest + "/"));
  PLMPluginResult written = host.callOne("write", {directory + "end.txt", "deep", 0});
  EXPECT_EQ(written.status(), PLMCommandStatus::OK);
  EXPECT_EQ(*host.callOne("readAsText", {directory + "end.txt", "UTF-8", 0, -1}).message(), "deep");
  EXPECT_EQ(host.callOne("removeRecursively", {url("d")}).status(), PLMCommandStatus::OK);
}

}  // namespace
}  // namespace pelmora
