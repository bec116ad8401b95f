// The unzip service end to end: pelmora.zip.unzip in a real WebKitGTK page, the File and Zip
// services started from config.xml, the POSIX file manager on a private sandbox, and archives
// made at test time in the app's persistent folder.

#include "e2e_host.h"
#include "fakes/temp_folder.h"
#include "fakes/crafted_zip.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;
namespace crafted_zip = pelmora::testing::crafted_zip;

// As a config.xml would, it names the start page and the two services; only File is marked onload.
constexpr char kZipConfig[] =
    "<widget id=\"org.pelmora.e2e.zip\">"
    "<content src=\"zip.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "<feature name=\"Zip\"><param name=\"ios-package\" value=\"ZipPlugin\"/></feature>"
    "</widget>";


// Each test gets a private sandbox under a temporary home and a host whose controller was built on
// it. Tests place archives straight into documents() and then let the page unzip them.
class ZipE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox needs the host's package path, which exists only once the host is constructed;
    // hence the optional filled in here.
    sandbox.emplace((home.path() / "home").string(), host.packagePath());
    ASSERT_TRUE(sandbox->ensureCreated());
    host.platform.fileManager = &fileManager;
    host.platform.sandbox = &*sandbox;
    // The controller made with the host does not know the file manager and sandbox set above, so
    // it is made anew before the start.
    host.recreateController();
    ASSERT_TRUE(host.start());
  }

  fs::path documents() const { return sandbox->documentsDirectory(); }

  // Runs `expression` in the page under `key`, waits for its end and returns its value. On a
  // timeout or an error it records a failure and returns a null Json, which the callers'
  // is_object() checks catch. Both strings are pasted into the script unescaped, so a key must not
  // contain quotes.
  Json scenario(const std::string& key, const std::string& expression, double seconds = 60) {
    host.evaluate("zipE2E.run('" + key + "', () => " + expression + "); 'started'");
    const std::string result = "e2e.results['" + key + "']";
    // The entry is tested before its `done`, since it may not exist yet when polling starts.
    if (!host.waitFor(result + " && " + result + ".done", seconds)) {
      ADD_FAILURE() << key << " did not finish: " << host.json(result);
      return Json();
    }
    Json outcome = Json::parse(host.json(result), nullptr, false);
    if (outcome.contains("error")) {
      ADD_FAILURE() << key << " failed: " << outcome["error"].dump();
      return Json();
    }
    return outcome["value"];
  }

  testing::TempFolder home{"pelmora-zip-e2e"};
  FileManagerPosix fileManager;
  std::optional<SandboxDirectories> sandbox;
  // Declared last and so destroyed first, while the file manager and sandbox it points to still
  // exist.
  E2EHost host{kZipConfig};
};

TEST_F(ZipE2E, UnzipsWithProgressThroughThePageLibrary) {
  // The name ending in a slash is a folder entry, and it counts towards the total of 3.
  crafted_zip::write((documents() / "pack.zip").string(),
                     {{"readme.txt", "héllo from the archive"}, {"img/", ""}, {"img/a.bin", std::string(70000, 'a')}});
  Json outcome = scenario("unzip", "zipE2E.unzip('pack.zip', 'out/deep', 'readme.txt')");
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(outcome["failure"], nullptr);
  // `loaded` counts the entries before the current one, so three entries give 0, 1 and 2, and no
  // report of 3 of 3 is expected.
  EXPECT_EQ(outcome["progress"], Json::parse(R"([{"loaded":0,"total":3},{"loaded":1,"total":3},{"loaded":2,"total":3}])"));
  EXPECT_EQ(outcome["text"], "héllo from the archive");
  EXPECT_EQ(fs::file_size(documents() / "out" / "deep" / "img" / "a.bin"), 70000u);
  EXPECT_EQ(host.json("e2e.errors"), "[]");
}

TEST_F(ZipE2E, EntriesNameTheArchiveAndTheFolder) {
  crafted_zip::write((documents() / "two.zip").string(), {{"a.txt", "a"}, {"b.txt", "b"}});
  EXPECT_EQ(scenario("entries", "zipE2E.unzipEntry('two.zip', 'folder')"), 2);
  // b.txt is the second entry, so its presence shows that extraction went on past the first.
  EXPECT_TRUE(fs::exists(documents() / "folder" / "b.txt"));
}

TEST_F(ZipE2E, FailuresRejectWithTheUnzipMessage) {
  // Unzipped into documents()/out, this name would land at documents()/outside.txt, exactly the
  // path checked at the end.
  crafted_zip::write((documents() / "escape.zip").string(), {{"../outside.txt", "x"}});
  // The unnamed stream closes at the end of this statement, so the text is on disk before the page
  // opens the archive.
  std::ofstream(documents() / "broken.zip") << "not a zip archive";
  Json broken = scenario("broken", "zipE2E.unzip('broken.zip', 'out')");
  ASSERT_TRUE(broken.is_object());
  EXPECT_EQ(broken["failure"], Json::parse(R"({"name":"PelmoraError","nativeMessage":"Error occurred during unzipping","status":9})"));
  // The archive fails before its first entry, so no progress is reported.
  EXPECT_EQ(broken["progress"], Json::array());
  // A name that climbs out is skipped; the call itself succeeds.
  Json escape = scenario("escape", "zipE2E.unzip('escape.zip', 'out')");
  ASSERT_TRUE(escape.is_object());
  EXPECT_EQ(escape["failure"], nullptr);
  EXPECT_FALSE(fs::exists(documents() / "outside.txt"));
}

TEST_F(ZipE2E, ProgressOfAnUnzipOfThePageBeforeNeverRunsInTheNextPage) {
  // Enough entries that the extraction goes on well after the page is gone.
  std::vector<crafted_zip::Entry> entries;
  // File i holds 2000 copies of one letter: f/27.txt is all "b", since 27 % 26 = 1. Together the
  // files unpack to 8000000 bytes.
  for (int i = 0; i < 4000; ++i) entries.push_back({"f/" + std::to_string(i) + ".txt", std::string(2000, 'a' + i % 26)});
  crafted_zip::write((documents() / "many.zip").string(), entries);
  // The next page has no page library; it records each result the host would deliver to it.
  std::ofstream(fs::path(host.packagePath()) / "www" / "next.html")
      << "<!doctype html><script>window.stray = [];"
         "window.pelmora = { require: () => ({ nativeCallback: (id) => { stray.push(id); return ''; } }) };"
         "</script><p>next</p>";
  host.evaluate("window.seen = 0; pelmora.file.requestFileSystem(pelmora.file.PERSISTENT).then((fs) =>"
                " pelmora.zip.unzip(fs.root.toURL() + 'many.zip', fs.root.toURL() + 'many', {"
                " onProgress: () => { window.seen++; } })); 'started'");
  // The first progress proves that the extraction is running and its callback is live when the
  // page is replaced.
  ASSERT_TRUE(host.waitFor("window.seen > 0", 30));
  host.engine().loadRequest(PLMURLRequest(*Url::parse(host.pageURL("next.html"))));
  // Only next.html defines `stray`, so this also tells that the old page is gone.
  ASSERT_TRUE(host.waitFor("window.stray !== undefined", 30));
  // Until the extraction has ended (its last entry is written), and a little beyond.
  ASSERT_TRUE(runUntil([&] { return fs::exists(documents() / "many" / "f" / "3999.txt"); }, 60));
  runFor(0.5);
  EXPECT_EQ(host.json("window.stray.length"), "0") << host.json("window.stray.slice(0, 5)");
}

}  // namespace
}  // namespace pelmora::e2e
