#include "bundle_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmora {
namespace {

std::string shippedDesktopTemplate() {
  std::ifstream file(std::filesystem::path(PELMORA_SOURCE_DIR) / "packaging" / "pelmora-app.desktop.in");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

AppPackageFacts notes() {
  AppPackageFacts facts;
  facts.appId = "org.example.notes";
  facts.version = "1.2.0";
  facts.name = "Notes";
  facts.description = {"Notes that stay on your phone. Write, find and share them.", "A second paragraph."};
  facts.author = AppAuthor{"Ada Lovelace", "ada@example.org", "https://example.org/"};
  facts.license = "MIT";
  facts.urlSchemes = {"notes", "web+notes"};
  facts.hasIcon = true;
  return facts;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream input(text);
  for (std::string line; std::getline(input, line);) result.push_back(line);
  return result;
}

bool hasLine(const std::string& text, const std::string& line) {
  const auto all = lines(text);
  return std::find(all.begin(), all.end(), line) != all.end();
}

TEST(DesktopEntry, FromTheShippedTemplate) {
  const std::string entry = desktopEntry(shippedDesktopTemplate(), notes(), "/usr/share/org.example.notes");
  EXPECT_EQ(lines(entry).front(), "[Desktop Entry]") << "the template's comments are dropped";
  for (const char* line : {"Name=Notes", "Comment=Notes that stay on your phone", "Exec=pelmora run /usr/share/org.example.notes %u",
                           "Icon=org.example.notes", "MimeType=x-scheme-handler/notes;x-scheme-handler/web+notes;",
                           "StartupWMClass=org.example.notes", "X-Purism-FormFactor=Workstation;Mobile;"}) {
    EXPECT_TRUE(hasLine(entry, line)) << line << "\n" << entry;
  }
  EXPECT_EQ(entry.find('@'), std::string::npos) << entry;
}

TEST(DesktopEntry, WithoutSchemesOrIconsTheirLinesGo) {
  AppPackageFacts facts = notes();
  facts.urlSchemes.clear();
  facts.hasIcon = false;
  const std::string entry = desktopEntry(shippedDesktopTemplate(), facts, "/usr/share/org.example.notes");
  EXPECT_EQ(entry.find("MimeType="), std::string::npos) << entry;
  EXPECT_EQ(entry.find("Icon="), std::string::npos) << entry;
}

TEST(DesktopEntry, WhatATemplateLacksIsAddedAndValuesAreEscaped) {
  AppPackageFacts facts = notes();
  facts.name = "Back\\slash";
  const std::string entry = desktopEntry(
      "[Desktop Entry]\nType=Application\nName=@APP_NAME@\nExec=pelmora run @APP_PATH@ %u\n", facts, "/opt/my apps/50%");
  const auto all = lines(entry);
  EXPECT_EQ(all, (std::vector<std::string>{"[Desktop Entry]", "Type=Application", "Name=Back\\\\slash",
                                           "Comment=Notes that stay on your phone",
                                           "Exec=pelmora run \"/opt/my apps/50%%\" %u", "Icon=org.example.notes",
                                           "X-Purism-FormFactor=Workstation;Mobile;"}));
}

TEST(AppSummary, TheFirstSentenceOrTheName) {
  struct Case {
    std::vector<std::string> description;
    std::string summary;
  };
  for (const auto& c : std::vector<Case>{
           {{}, "Notes"},
           {{"Notes that stay. More."}, "Notes that stay"},
           {{"Is it here? Yes."}, "Is it here?"},
           {{"One sentence without a stop"}, "One sentence without a stop"},
           {{std::string(120, 'a')}, std::string(87, 'a') + "..."},
           {{"word " + std::string(100, 'b')}, "word..."},
       }) {
    AppPackageFacts facts = notes();
    facts.description = c.description;
    EXPECT_EQ(appSummary(facts), c.summary);
  }
}

TEST(AppStreamMetainfo, SaysWhatConfigXmlSays) {
  AppPackageFacts facts = notes();
  facts.name = "Ada & Bob's <Notes>";
  const std::string xml = appstreamMetainfo(facts, "2026-12-19");
  for (const char* part : {"<component type=\"desktop-application\">", "<id>org.example.notes</id>",
                           "<metadata_license>CC0-1.0</metadata_license>", "<project_license>MIT</project_license>",
                           "<name>Ada &amp; Bob's &lt;Notes&gt;</name>", "<summary>Notes that stay on your phone</summary>",
                           "<p>A second paragraph.</p>", "<developer_name>Ada Lovelace</developer_name>",
                           "<url type=\"homepage\">https://example.org/</url>",
                           "<launchable type=\"desktop-id\">org.example.notes.desktop</launchable>",
                           "<mediatype>x-scheme-handler/web+notes</mediatype>",
                           "<release version=\"1.2.0\" date=\"2026-12-19\"/>"}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
  }
  facts.license.reset();
  facts.author.reset();
  const std::string bare = appstreamMetainfo(facts, "2026-12-19");
  EXPECT_NE(bare.find("<project_license>LicenseRef-proprietary</project_license>"), std::string::npos);
  EXPECT_EQ(bare.find("developer_name"), std::string::npos);
}

TEST(DebianControl, NamesTheRuntimeAndWrapsTheDescription) {
  AppPackageFacts facts = notes();
  facts.appId = "org.Example.My_Notes";
  facts.description = {std::string("long ") + std::string(200, 'x') + " and more words follow here", "Second."};
  const std::string control = debianControl(facts, "all", 91, "4.0.1");
  for (const char* line : {"Package: org.example.my-notes", "Version: 1.2.0", "Architecture: all",
                           "Maintainer: Ada Lovelace <ada@example.org>", "Installed-Size: 91",
                           "Depends: pelmora (>= 4.0.1), pelmora (<< 5)", "Homepage: https://example.org/", " .",
                           " Second."}) {
    EXPECT_TRUE(hasLine(control, line)) << line << "\n" << control;
  }
  for (const std::string& line : lines(control)) {
    EXPECT_FALSE(line.empty()) << control;
    if (line.front() == ' ' && line.find(' ', 1) != std::string::npos) EXPECT_LE(line.size(), 79u) << line;
  }
}

TEST(DebianControl, CopyrightAndChangelog) {
  AppPackageFacts facts = notes();
  EXPECT_EQ(debianCopyright(facts, "2026"),
            "Notes\n\nCopyright 2026 Ada Lovelace.\n\nLicense: MIT (as config.xml's <license> names it).\n");
  facts.license.reset();
  facts.author.reset();
  EXPECT_EQ(debianCopyright(facts, "2026"), "Notes\n\nCopyright 2026 Notes.\n\nAll rights reserved: config.xml names no licence.\n");
  EXPECT_EQ(debianChangelog(notes(), "Sat, 19 Dec 2026 07:30:00 +0000"),
            "org.example.notes (1.2.0) unstable; urgency=medium\n\n  * Version 1.2.0 of Notes, packaged with pelmora bundle.\n\n"
            " -- Ada Lovelace <ada@example.org>  Sat, 19 Dec 2026 07:30:00 +0000\n");
}

TEST(DebianNames, PackageNamesAndVersions) {
  EXPECT_EQ(debianPackageName("org.Example.My_Notes"), "org.example.my-notes");
  for (const char* version : {"1.0.0", "2", "1.0~beta1", "1.0+git2"}) EXPECT_TRUE(isDebianVersion(version)) << version;
  for (const char* version : {"", "v1.0", "1.0 beta", "1:0", "1.0_1", "1.0/2"}) EXPECT_FALSE(isDebianVersion(version)) << version;
}

TEST(FlatpakPermissions, WhatTheMappedServicesNeedAndNoMore) {
  struct Case {
    std::vector<std::string> classes;
    bool remotePages;
    std::vector<std::string> added;
  };
  const std::vector<std::string> base = {"--share=ipc", "--socket=wayland", "--socket=fallback-x11", "--device=dri"};
  for (const auto& c : std::vector<Case>{
           {{}, false, {}},
           {{"PLMFile", "PLMDevice", "ZipPlugin", "PLMApp", "PLMHandleOpenURL", "PLMIntentAndNavigationFilter",
             "PLMLocalStorage", "PLMGestureHandler"},
            false,
            {}},
           {{"PLMFileTransfer"}, false, {"--share=network"}},
           {{}, true, {"--share=network"}},
           {{"PLMFileTransfer"}, true, {"--share=network"}},
           {{"PLMPhotos"}, false, {"--filesystem=xdg-pictures:ro", "--filesystem=xdg-videos:ro"}},
           {{"PLMBarcodeScanner"}, false, {"--socket=pulseaudio"}},
           {{"PLMConnection"},
            false,
            {"--system-talk-name=org.freedesktop.NetworkManager", "--system-talk-name=org.freedesktop.ModemManager1"}},
       }) {
    AppPackageFacts facts = notes();
    facts.serviceClasses = c.classes;
    facts.remotePages = c.remotePages;
    std::vector<std::string> expected = base;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    const auto permissions = flatpakPermissions(facts);
    EXPECT_EQ(permissions, expected) << (c.classes.empty() ? "" : c.classes.front());
    for (const std::string& permission : permissions) {
      EXPECT_TRUE(permission != "--filesystem=home" && permission != "--filesystem=host" && permission != "--device=all")
          << permission;
    }
  }
}

TEST(FlatpakManifest, BuildsPelmoraThenTheApp) {
  AppPackageFacts facts = notes();
  facts.serviceClasses = {"PLMFileTransfer"};
  FlatpakManifestPaths paths{"/src/pelmora", "org.example.notes", "org.example.notes.desktop",
                             "org.example.notes.metainfo.xml", {{"res/my icon.png", "hicolor/128x128/apps/org.example.notes.png"}}};
  const auto manifest = flatpakManifest(facts, paths);
  EXPECT_EQ(manifest["id"], "org.example.notes");
  EXPECT_EQ(manifest["runtime"], "org.gnome.Platform");
  EXPECT_EQ(manifest["sdk"], "org.gnome.Sdk");
  EXPECT_EQ(manifest["command"], "pelmora-app");
  EXPECT_EQ(manifest["finish-args"], flatpakPermissions(facts));
  const auto& modules = manifest["modules"];
  ASSERT_GE(modules.size(), 2u);
  const auto& pelmora = modules[modules.size() - 2];
  EXPECT_EQ(pelmora["name"], "pelmora");
  EXPECT_EQ(pelmora["sources"][0]["path"], "/src/pelmora");
  EXPECT_NE(pelmora["config-opts"].dump().find("-DPELMORA_TESTS=OFF"), std::string::npos);
  const auto& app = modules.back();
  EXPECT_EQ(app["sources"][0]["path"], "org.example.notes");
  const std::string commands = app["build-commands"].dump();
  EXPECT_NE(commands.find("install -Dm644 'package/res/my icon.png' '/app/share/icons/hicolor/128x128/apps/org.example.notes.png'"),
            std::string::npos)
      << commands;
  EXPECT_NE(commands.find("/app/share/applications/org.example.notes.desktop"), std::string::npos);
  EXPECT_EQ(app["sources"][3]["commands"][0], "exec pelmora run '/app/share/org.example.notes' \"$@\"");
}

}  // namespace
}  // namespace pelmora
