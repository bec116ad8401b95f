// The unzip service's archive and destination against the one confinement rule: the table of
// hostile paths (fakes/confinement_cases.h) as archives, destinations through links in and out,
// and a FIFO as the archive.

#include "fakes/confinement_cases.h"
#include "fakes/crafted_zip.h"
#include "fakes/zip_test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace pelmora::testing {
namespace {

namespace fs = std::filesystem;

class ZipConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    documents = host.documents();
    outside = host.files.root + "/outside";
    tree.emplace(documents + "/t", outside);
    crafted_zip::write(documents + "/a.zip", {{"x.txt", "unzipped"}});
  }
  bool refusedToOpen(const std::string& path) {
    const std::vector<std::string> lines = host.files.log.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with("Could not open the archive " + path); });
  }
  bool succeeded(const std::vector<PLMPluginResult>& results) {
    return !results.empty() && results.back().status() == PLMCommandStatus::OK;
  }

  ZipTestHost host;
  std::string documents;
  std::string outside;
  std::optional<ConfinementTree> tree;
};

// Every archive path is opened by the file service's rule: what the table refuses is refused
// before anything is read (the texts it reaches are no archives, and fail later).
TEST_F(ZipConfinement, ArchivesFollowTheTable) {
  for (const ConfinementCase& c : tree->cases()) {
    SCOPED_TRACE(c.path.substr(0, 80));
    const std::vector<PLMPluginResult> results =
        host.call({ZipTestHost::url("persistent", "/t/" + c.path), ZipTestHost::url("persistent", "/out")});
    ASSERT_FALSE(results.empty());
    EXPECT_NE(results.back().status(), PLMCommandStatus::OK);
    const bool opened = c.followInside == 0;
    // A path that leaves the root is refused before anything is opened at all.
    const bool refusedEarly = c.followInside == EXDEV || c.followInside == ELOOP || c.followInside == EINVAL;
    if (!refusedEarly) EXPECT_EQ(refusedToOpen(documents + "/t/" + c.path), !opened);
  }
  EXPECT_FALSE(FileTestHost::exists(documents + "/out"));
}

// Once, a FIFO as the archive blocked the extraction in open(2) for ever.
TEST_F(ZipConfinement, AFifoAsTheArchiveFailsAtOnce) {
  for (const std::string& archive : {ZipTestHost::url("persistent", "/t/fifo"), "file://" + documents + "/t/fifo",
                                     std::string("file:///dev/zero")}) {
    SCOPED_TRACE(archive);
    const std::vector<PLMPluginResult> results = host.call({archive, ZipTestHost::url("persistent", "/out")});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.back().status(), PLMCommandStatus::Error);
    EXPECT_EQ(*results.back().message(), ZipPlugin::kErrorMessage);
  }
  EXPECT_TRUE(refusedToOpen(documents + "/t/fifo: not a regular file"));
  EXPECT_TRUE(refusedToOpen("/dev/zero: not a regular file"));
}

TEST_F(ZipConfinement, DestinationsStayBelowTheirRoot) {
  struct Case {
    std::string destination;
    std::string extractsInto;  // below documents/t; "" when refused
  };
  const std::vector<Case> cases = {
      {"new/folder", "new/folder"},
      {"rel-dir", "dir"},           // a folder link inside is followed, as the file service does
      {"chain/more", "dir/sub/more"},
      {"out-dir", ""},              // a folder link out is not
      {"out-dir/deeper", ""},
      {"dir/escape", ""},
      {"file.txt", ""},
      {"fifo", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const std::vector<PLMPluginResult> results =
        host.call({ZipTestHost::url("persistent", "/a.zip"), ZipTestHost::url("persistent", "/t/" + c.destination)});
    EXPECT_EQ(succeeded(results), !c.extractsInto.empty());
    if (!c.extractsInto.empty()) EXPECT_EQ(FileTestHost::readText(documents + "/t/" + c.extractsInto + "/x.txt"), "unzipped");
  }
  // The same through a "file:" URL of a path the persistent file system holds.
  EXPECT_FALSE(succeeded(host.call({ZipTestHost::url("persistent", "/a.zip"), "file://" + documents + "/t/out-dir"})));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << "only the secret";
}

}  // namespace
}  // namespace pelmora::testing
