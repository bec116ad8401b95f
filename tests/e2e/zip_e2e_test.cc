// The unzip service end to end: pelmora.zip.unzip in a real WebKitGTK page, the File and Zip
// services started from config.xml, the POSIX file manager on a private sandbox, and archives
// made at test time in the app's persistent folder.

#include "fakes/crafted_zip.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;
namespace crafted_zip = pelmora::testing::crafted_zip;

constexpr char kZipConfig[] =
    "<widget id=\"org.pelmora.e2e.zip\">"
    "<content src=\"zip.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "<feature name=\"Zip\"><param name=\"ios-package\" value=\"ZipPlugin\"/></feature>"
    "</widget>";

class ZipE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }

  E2EApp host{AppOptions(kZipConfig).withSandbox().withRunner("zipE2E")};
};

TEST_F(ZipE2E, UnzipsWithProgressThroughThePageLibrary) {
  crafted_zip::write((host.documents() / "pack.zip").string(),
                     {{"readme.txt", "héllo from the archive"}, {"img/", ""}, {"img/a.bin", std::string(70000, 'a')}});
  Json outcome = host.scenario("unzip", "zipE2E.unzip('pack.zip', 'out/deep', 'readme.txt')");
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(outcome["failure"], nullptr);
  EXPECT_EQ(outcome["progress"], Json::parse(R"([{"loaded":0,"total":3},{"loaded":1,"total":3},{"loaded":2,"total":3}])"));
  EXPECT_EQ(outcome["text"], "héllo from the archive");
  EXPECT_EQ(fs::file_size(host.documents() / "out" / "deep" / "img" / "a.bin"), 70000u);
  EXPECT_EQ(host.json("e2e.errors"), "[]");
}

TEST_F(ZipE2E, EntriesNameTheArchiveAndTheFolder) {
  crafted_zip::write((host.documents() / "two.zip").string(), {{"a.txt", "a"}, {"b.txt", "b"}});
  EXPECT_EQ(host.scenario("entries", "zipE2E.unzipEntry('two.zip', 'folder')"), 2);
  EXPECT_TRUE(fs::exists(host.documents() / "folder" / "b.txt"));
}

TEST_F(ZipE2E, FailuresRejectWithTheUnzipMessage) {
  crafted_zip::write((host.documents() / "escape.zip").string(), {{"../outside.txt", "x"}});
  std::ofstream(host.documents() / "broken.zip") << "not a zip archive";
  Json broken = host.scenario("broken", "zipE2E.unzip('broken.zip', 'out')");
  ASSERT_TRUE(broken.is_object());
  EXPECT_EQ(broken["failure"], Json::parse(R"({"name":"PelmoraError","nativeMessage":"Error occurred during unzipping","status":9})"));
  EXPECT_EQ(broken["progress"], Json::array());
  // A name that climbs out is skipped; the call itself succeeds.
  Json escape = host.scenario("escape", "zipE2E.unzip('escape.zip', 'out')");
  ASSERT_TRUE(escape.is_object());
  EXPECT_EQ(escape["failure"], nullptr);
  EXPECT_FALSE(fs::exists(host.documents() / "outside.txt"));
}

TEST_F(ZipE2E, ProgressOfAnUnzipOfThePageBeforeNeverRunsInTheNextPage) {
  // Enough entries that the extraction goes on well after the page is gone.
  std::vector<crafted_zip::Entry> entries;
  for (int i = 0; i < 4000; ++i) entries.push_back({"f/" + std::to_string(i) + ".txt", std::string(2000, 'a' + i % 26)});
  crafted_zip::write((host.documents() / "many.zip").string(), entries);
  // The next page has no page library; it records each result the host would deliver to it.
  host.write("www/next.html",
             "<!doctype html><script>window.stray = [];"
             "window.pelmora = { require: () => ({ nativeCallback: (id) => { stray.push(id); return ''; } }) };"
             "</script><p>next</p>");
  host.evaluate("window.seen = 0; pelmora.file.requestFileSystem(pelmora.file.PERSISTENT).then((fs) =>"
                " pelmora.zip.unzip(fs.root.toURL() + 'many.zip', fs.root.toURL() + 'many', {"
                " onProgress: () => { window.seen++; } })); 'started'");
  ASSERT_TRUE(host.waitFor("window.seen > 0", 30));
  host.engine().loadRequest(PLMURLRequest(*Url::parse(host.pageURL("next.html"))));
  ASSERT_TRUE(host.waitFor("window.stray !== undefined", 30));
  // Until the extraction has ended (its last entry is written), and a little beyond.
  ASSERT_TRUE(runUntil([&] { return fs::exists(host.documents() / "many" / "f" / "3999.txt"); }, 60));
  runFor(0.5);
  EXPECT_EQ(host.json("window.stray.length"), "0") << host.json("window.stray.slice(0, 5)");
}

}  // namespace
}  // namespace pelmora::e2e
