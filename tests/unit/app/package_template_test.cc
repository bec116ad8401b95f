#include "install_layout.h"
#include "package_template.h"

#include "fakes/temp_folder.h"
#include "config/app_name.h"
#include "host/built_in_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const PackageTemplateSources kSources{fs::path(PELMORA_SOURCE_DIR) / "templates", fs::path(PELMORA_SOURCE_DIR) / "js"};

// Everything in `folder`, hidden entries included.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct PackageTemplateTest : ::testing::Test {
  testing::TempFolder folder{"pelmora-create"};
  fs::path root() const { return fs::path(folder.path()); }
};

TEST_F(PackageTemplateTest, AnAppWithTheLibraryItsDeclarationsAndAJsconfig) {
  ASSERT_EQ(createAppPackage((root() / "My Notes").string(), std::nullopt, kSources), "");
  const fs::path app = root() / "My Notes";
  for (const char* file : {"config.xml", "Info.plist", "jsconfig.json", "www/index.html", "www/js/main.js",
                           "www/js/selftest.js", "www/pelmora.js", "www/pelmora.d.ts"}) {
    EXPECT_TRUE(fs::is_regular_file(app / file)) << file;
  }
  EXPECT_FALSE(fs::exists(app / "native"));
  EXPECT_EQ(read(app / "www/pelmora.js"), read(kSources.pageLibrary / "pelmora.js"));
  EXPECT_EQ(readAppDisplayName((app / "config.xml").string()), "My Notes");
  const std::string config = read(app / "config.xml");
  EXPECT_NE(config.find("<widget id=\"org.pelmora.mynotes\""), std::string::npos);
  for (const auto& service : shippedServices()) {
    EXPECT_NE(config.find(service.featureName + " "), std::string::npos) << service.featureName;
    EXPECT_NE(config.find(service.className), std::string::npos) << service.className;
  }
  EXPECT_EQ(config.find('@'), std::string::npos) << "a placeholder was left";
  EXPECT_NE(read(app / "jsconfig.json").find("www/pelmora.d.ts"), std::string::npos);
  EXPECT_EQ(entries(root()), (std::vector<std::string>{"My Notes"})) << "no staging folder is left";
  // The folder gets the usual permissions, not a private temporary folder's.
  struct stat info;
  ASSERT_EQ(::stat(app.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IRGRP, 0u);
}

TEST_F(PackageTemplateTest, ANameIsEscapedInMarkup) {
  ASSERT_EQ(createAppPackage((root() / "A&B <x>").string(), std::nullopt, kSources), "");
  EXPECT_EQ(readAppDisplayName((root() / "A&B <x>" / "config.xml").string()), "A&B <x>");
  EXPECT_NE(read(root() / "A&B <x>" / "www/index.html").find("<title>A&amp;B &lt;x&gt;</title>"), std::string::npos);
}

TEST_F(PackageTemplateTest, APluginAppHasItsSkeletonAndMapsTheService) {
  ASSERT_EQ(createAppPackage((root() / "notes").string(), std::string("Notes"), kSources), "");
  const fs::path app = root() / "notes";
  EXPECT_TRUE(fs::is_regular_file(app / "native/CMakeLists.txt"));
  const std::string source = read(app / "native/notes_plugin.cc");
  EXPECT_NE(source.find("class NotesPlugin : public pelmora::PLMPlugin"), std::string::npos);
  EXPECT_NE(source.find("PLM_REGISTER_PLUGIN_CLASS(NotesPlugin);"), std::string::npos);
  EXPECT_NE(read(app / "native/CMakeLists.txt").find("pelmora_add_plugin(notes SOURCES notes_plugin.cc"),
            std::string::npos);
  const std::string config = read(app / "config.xml");
  EXPECT_NE(config.find("<feature name=\"Notes\">"), std::string::npos);
  EXPECT_NE(config.find("value=\"NotesPlugin\""), std::string::npos);
  EXPECT_NE(read(app / "www/js/selftest.js").find("pelmora.exec.promise('Notes', 'greet'"), std::string::npos);
}

TEST_F(PackageTemplateTest, FailuresLeaveNothingBehind) {
  // A plugin name that is no identifier.
  EXPECT_EQ(createAppPackage((root() / "a").string(), std::string("my-plugin; rm"), kSources),
            "the plugin name \"my-plugin; rm\" must be a letter followed by letters and digits");
  // Templates that are not there (a moved or broken install).
  const PackageTemplateSources missing{root() / "nowhere", kSources.pageLibrary};
  EXPECT_NE(createAppPackage((root() / "b").string(), std::nullopt, missing).find("the template"), std::string::npos);
  // A page library that is not there: the templates were copied already when this fails.
  const PackageTemplateSources noLibrary{kSources.templates, root() / "nowhere"};
  EXPECT_NE(createAppPackage((root() / "c").string(), std::nullopt, noLibrary).find("cannot copy the page library"),
            std::string::npos);
  // A parent folder that does not exist.
  EXPECT_NE(createAppPackage((root() / "no" / "d").string(), std::nullopt, kSources).find("does not exist"),
            std::string::npos);
  EXPECT_TRUE(entries(root()).empty()) << "found " << entries(root()).size() << " entries";

  // A folder with something in it is left as it was.
  fs::create_directories(root() / "full");
  std::ofstream(root() / "full" / "keep.txt") << "mine";
  EXPECT_NE(createAppPackage((root() / "full").string(), std::nullopt, kSources).find("is not an empty folder"),
            std::string::npos);
  EXPECT_EQ(entries(root() / "full"), (std::vector<std::string>{"keep.txt"}));
  // An empty one is filled.
  fs::create_directories(root() / "empty");
  EXPECT_EQ(createAppPackage((root() / "empty").string(), std::nullopt, kSources), "");
  EXPECT_TRUE(fs::is_regular_file(root() / "empty" / "config.xml"));
}

TEST(PluginName, LettersThenLettersAndDigits) {
  for (const char* good : {"Notes", "n", "Notes2", "camelCase"}) EXPECT_TRUE(isValidPluginName(good)) << good;
  for (const char* bad : {"", "2Notes", "my_plugin", "my-plugin", "a b", "a;b", "../x", "é"}) {
    EXPECT_FALSE(isValidPluginName(bad)) << bad;
  }
}

TEST(InstallLayout, TheInstallBesideTheProgramComesFirstThenTheSourceTree) {
  testing::TempFolder folder("pelmora-layout");
  const fs::path prefix = fs::path(folder.path()) / "prefix";
  const fs::path source = fs::path(folder.path()) / "source";
  fs::create_directories(prefix / "bin");
  fs::create_directories(source / "js");
  std::ofstream(source / "js" / "pelmora.js") << "//";
  // Only the source tree holds the library: it is used.
  EXPECT_EQ(findInstallLayout(prefix / "bin" / "pelmora", source)->dataDirectory, source);
  // Installed: the prefix wins, wherever the source tree is.
  fs::create_directories(prefix / "share" / "pelmora" / "js");
  std::ofstream(prefix / "share" / "pelmora" / "js" / "pelmora.js") << "//";
  auto layout = findInstallLayout(prefix / "bin" / "pelmora", source);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->dataDirectory, prefix / "share" / "pelmora");
  EXPECT_EQ(layout->showcase(), prefix / "share" / "pelmora" / "examples" / "showcase");
  // A moved build whose source tree is gone finds nothing.
  EXPECT_EQ(findInstallLayout(fs::path(folder.path()) / "elsewhere" / "pelmora", fs::path(folder.path()) / "gone"),
            std::nullopt);
}

}  // namespace
}  // namespace pelmora
