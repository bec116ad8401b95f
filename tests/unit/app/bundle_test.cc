#include "bundle.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

BundleSources sources() {
  return BundleSources{fs::path(PELMORA_SOURCE_DIR) / "packaging" / "pelmora-app.desktop.in", PELMORA_SOURCE_DIR, "4.0.1"};
}

BundleOptions flatpakOf(const testing::TemporaryPackage& package, const fs::path& output) {
  BundleOptions options;
  options.format = BundleOptions::Format::Flatpak;
  options.output = output.string();
  options.app = package.path();
  return options;
}

std::string read(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool noted(const BundleOutcome& outcome, const std::string& part) {
  return std::any_of(outcome.notes.begin(), outcome.notes.end(),
                     [&](const std::string& note) { return note.find(part) != std::string::npos; });
}

TEST(Bundle, ThePackageHoldsWhatTheHostReadsAndLinksAreCopiedAsWhatTheyName) {
  testing::TemporaryPackage outside;
  outside.write("library.js", "shared library");
  outside.write("folder/inner.txt", "inner");
  fs::create_directory_symlink(outside.root / "folder", outside.root / "folder" / "back");

  testing::TemporaryPackage package(R"(<widget id="org.example.stage" version="1.0"><name>Stage</name></widget>)");
  package.write("www/assets/logo.txt", "logo");
  package.write("native/notes_plugin.cc", "// source");
  package.write("node_modules/x/index.js", "module");
  package.write("plugins/README", "modules go here");
  fs::create_symlink(outside.root / "library.js", package.root / "www" / "library.js");
  fs::create_directory_symlink("assets", package.root / "www" / "images");
  fs::create_directory_symlink(outside.root / "folder", package.root / "www" / "external");
  fs::create_symlink(package.root / "missing", package.root / "www" / "dangling.js");
  ::mkfifo((package.root / "www" / "pipe").c_str(), 0600);

  testing::TemporaryPackage output;
  const BundleOutcome outcome = bundleApp(flatpakOf(package, output.root / "out"), sources());
  ASSERT_TRUE(outcome.problem.empty()) << outcome.problem;
  EXPECT_EQ(outcome.written, (output.root / "out" / "org.example.stage.json").string());
  const fs::path staged = output.root / "out" / "org.example.stage";
  EXPECT_TRUE(fs::is_regular_file(staged / "config.xml"));
  EXPECT_EQ(read(staged / "www" / "assets" / "logo.txt"), "logo");
  EXPECT_EQ(read(staged / "plugins" / "README"), "modules go here");
  EXPECT_FALSE(fs::exists(staged / "native"));
  EXPECT_FALSE(fs::exists(staged / "node_modules"));
  // A link out of the package becomes the file it names, and says so.
  EXPECT_FALSE(fs::is_symlink(staged / "www" / "library.js"));
  EXPECT_EQ(read(staged / "www" / "library.js"), "shared library");
  EXPECT_TRUE(noted(outcome, "www/library.js is a link to "));
  // A relative link to a folder of the package stays a link.
  EXPECT_TRUE(fs::is_symlink(staged / "www" / "images"));
  EXPECT_EQ(read(staged / "www" / "images" / "logo.txt"), "logo");
  // A linked folder outside is copied once, without following its link back into itself.
  EXPECT_EQ(read(staged / "www" / "external" / "inner.txt"), "inner");
  EXPECT_FALSE(fs::exists(staged / "www" / "external" / "back"));
  EXPECT_TRUE(noted(outcome, "leads back into a folder being copied"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged / "www" / "dangling.js")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged / "www" / "pipe")));
  EXPECT_TRUE(noted(outcome, "www/pipe is not a file or folder"));

  // A second bundle replaces the first one's files.
  fs::remove(package.root / "www" / "assets" / "logo.txt");
  ASSERT_TRUE(bundleApp(flatpakOf(package, output.root / "out"), sources()).problem.empty());
  EXPECT_FALSE(fs::exists(staged / "www" / "assets" / "logo.txt"));
}

TEST(Bundle, BadPackagesAreRefusedWithWhatToChange) {
  struct Case {
    const char* label;
    std::string config;
    std::vector<std::pair<std::string, std::string>> files;
    BundleOptions::Format format;
    std::string problem;
  };
  const std::string png100("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x64\0\0\0\x64\x08\x06\0\0\0", 29);
  for (const auto& c : std::vector<Case>{
           {"no_app_id", "<widget/>", {}, BundleOptions::Format::Deb, ""},
           {"two_names", R"(<widget id="org.notes"/>)", {}, BundleOptions::Format::Flatpak,
            "Flatpak wants an app id of three or more names"},
           {"bad_scheme", R"(<widget id="org.example.x"><url-scheme name="my scheme"/></widget>)", {},
            BundleOptions::Format::Deb, "config.xml's <url-scheme name=\"my scheme\"> is not a URL scheme"},
           {"bad_version", R"(<widget id="org.example.x" version="v1"/>)", {}, BundleOptions::Format::Deb,
            "the version \"v1\" is not a Debian version"},
           {"icon_size", R"(<widget id="org.example.x"><icon src="icon.png"/></widget>)", {{"icon.png", png100}},
            BundleOptions::Format::Deb, "the icon icon.png is 100x100 pixels"},
           {"icon_missing", R"(<widget id="org.example.x"><icon src="res/icon.svg"/></widget>)", {},
            BundleOptions::Format::Deb, "config.xml's icon: cannot open res/icon.svg"},
           {"icon_outside", R"(<widget id="org.example.x"><icon src="../icon.svg"/></widget>)", {},
            BundleOptions::Format::Flatpak, "config.xml's icon: \"../icon.svg\" is not a path inside the app package"},
           {"two_svgs", R"(<widget id="org.example.x"><icon src="a.svg"/><icon src="b.svg"/></widget>)",
            {{"a.svg", "<svg/>"}, {"b.svg", "<svg/>"}}, BundleOptions::Format::Deb,
            "config.xml names two icons of the same size"},
           {"broken_xml", "<widget>", {}, BundleOptions::Format::Deb, "is not well-formed XML"},
       }) {
    testing::TemporaryPackage package(c.config);
    for (const auto& [path, content] : c.files) package.write(path, content);
    testing::TemporaryPackage output;
    BundleOptions options = flatpakOf(package, output.root / "out");
    options.format = c.format;
    const BundleOutcome outcome = bundleApp(options, sources());
    if (c.problem.empty()) {
      // Without a widget id the id is the folder's, which is an application id: no problem there.
      EXPECT_EQ(outcome.problem.find("is not an application id"), std::string::npos) << c.label << ": " << outcome.problem;
      continue;
    }
    EXPECT_NE(outcome.problem.find(c.problem), std::string::npos) << c.label << ": " << outcome.problem;
    EXPECT_TRUE(outcome.written.empty()) << c.label;
  }
  testing::TemporaryPackage noWww;
  fs::remove_all(noWww.root / "www");
  testing::TemporaryPackage output;
  EXPECT_NE(bundleApp(flatpakOf(noWww, output.root), sources()).problem.find("has no www/ folder"), std::string::npos);
}

TEST(Bundle, AnInfoPlistIdThatHidesTheWidgetIdIsNoted) {
  testing::TemporaryPackage package(R"(<widget id="org.example.widget"/>)");
  package.write("Info.plist", R"(<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.example.plist</string></dict></plist>)");
  testing::TemporaryPackage output;
  const BundleOutcome outcome = bundleApp(flatpakOf(package, output.root / "out"), sources());
  ASSERT_TRUE(outcome.problem.empty()) << outcome.problem;
  EXPECT_TRUE(fs::exists(output.root / "out" / "org.example.plist.json"));
  EXPECT_TRUE(noted(outcome, "the app id is org.example.plist, Info.plist's CFBundleIdentifier"));
}

}  // namespace
}  // namespace pelmora
