/*
 * Pins where an app's identity comes from: Info.plist is asked first, then the widget element of
 * config.xml, and for the identifier the folder's name comes last. The tests write those files
 * into a TemporaryPackage, call PLMPackageInfo::read on its path and compare the fields, while a
 * LogCapture counts the lines the read leaves behind. A damaged, too deep or badly named source
 * costs one ERROR line, and the read still returns an identifier. The last test covers the
 * function that turns a text into a folder name.
 */
#include "host/package_info.h"

#include "fakes/deep_property_list.h"
#include "fakes/log_capture.h"
#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(PackageInfo, ReadsInfoPlist) {
  testing::TemporaryPackage package;
  package.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>org.example.Notes</string>
  <key>CFBundleShortVersionString</key><string>2.1</string>
  <key>UISupportedInterfaceOrientations</key>
  <array><string>UIInterfaceOrientationLandscapeLeft</string><integer>3</integer><string>UIInterfaceOrientationPortrait</string></array>
  <key>UIApplicationExitsOnSuspend</key><true/>
</dict></plist>)");
  const auto info = PLMPackageInfo::read(package.path());
  EXPECT_EQ(info.bundleIdentifier, "org.example.Notes");
  EXPECT_EQ(info.version, "2.1");
  // The array holds three entries, but the integer 3 between the two strings is skipped and the
  // strings keep their order.
  EXPECT_EQ(info.supportedInterfaceOrientations,
            (std::vector<std::string>{"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationPortrait"}));
  EXPECT_EQ(info.exitsOnSuspend, Json(true));
}

TEST(PackageInfo, DefaultsWithoutOrWithADamagedFile) {
  testing::LogCapture log;
  // This widget has no id, so the identifier is made from the folder's name; a missing Info.plist
  // is normal and logs nothing.
  testing::TemporaryPackage package("<widget></widget>");
  const auto plain = PLMPackageInfo::read(package.path());
  EXPECT_TRUE(plain.bundleIdentifier.starts_with("org.pelmora.pelmora-package-")) << plain.bundleIdentifier;
  EXPECT_TRUE(plain.supportedInterfaceOrientations.empty());
  EXPECT_FALSE(plain.exitsOnSuspend);
  EXPECT_TRUE(log.lines().empty());

  package.write("Info.plist", "<plist><dict><key>x</key>");
  // The file now breaks off inside the dictionary. The identifier must come out the same as
  // without the file, so a damaged plist does not move the app to another identity.
  const auto damaged = PLMPackageInfo::read(package.path());
  EXPECT_EQ(damaged.bundleIdentifier, plain.bundleIdentifier);
  EXPECT_EQ(log.startingWith("ERROR: ").size(), 1u);
}

TEST(PackageInfo, DeeplyNestedInfoPlistIsRefusedBeforeItIsRead) {
  testing::LogCapture log;
  testing::TemporaryPackage package;
  const auto plain = PLMPackageInfo::read(package.path());
  // Both encodings of a property list go through the same check: 100000 levels against the limit
  // of 512. Clearing the log in each round keeps the count of one ERROR line per encoding.
  for (const std::string& content : {testing::deepBinaryPropertyList(100000), testing::deepXmlPropertyList(100000)}) {
    log.clear();
    package.write("Info.plist", content);
    const auto refused = PLMPackageInfo::read(package.path());
    EXPECT_EQ(refused.bundleIdentifier, plain.bundleIdentifier);
    EXPECT_EQ(log.startingWith("ERROR: ").size(), 1u);
    EXPECT_NE(log.lines().at(0).find("nests deeper than 512 levels"), std::string::npos) << log.lines().at(0);
  }
}

TEST(PackageInfo, WithoutInfoPlistTheWidgetIdIsTheAppsId) {
  testing::LogCapture log;
  testing::TemporaryPackage package(R"(<widget id="org.example.notes" version="2.3.1"><name>Notes</name></widget>)");
  const auto info = PLMPackageInfo::read(package.path());
  EXPECT_EQ(info.bundleIdentifier, "org.example.notes");
  EXPECT_EQ(info.version, "2.3.1");
  // The id an older host made from the folder, under which the app's data may still lie.
  EXPECT_EQ(info.folderBundleIdentifier, "org.pelmora." + package.root.filename().string());
  EXPECT_TRUE(log.lines().empty());

  // An Info.plist that names no identifier or version leaves them to the widget.
  package.write("Info.plist", R"(<plist version="1.0"><dict><key>UIApplicationExitsOnSuspend</key><true/></dict></plist>)");
  // The fallback works field by field: this plist gives only the suspend key, so that value is
  // taken from it while identifier and version still come from the widget.
  const auto partial = PLMPackageInfo::read(package.path());
  EXPECT_EQ(partial.bundleIdentifier, "org.example.notes");
  EXPECT_EQ(partial.version, "2.3.1");
  EXPECT_EQ(partial.exitsOnSuspend, Json(true));
}

TEST(PackageInfo, InfoPlistNamesTheIdBeforeTheWidget) {
  testing::TemporaryPackage package(R"(<widget id="org.example.widget" version="9.9"/>)");
  package.write("Info.plist", R"(<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>org.example.plist</string>
  <key>CFBundleShortVersionString</key><string>1.5</string></dict></plist>)");
  const auto info = PLMPackageInfo::read(package.path());
  EXPECT_EQ(info.bundleIdentifier, "org.example.plist");
  EXPECT_EQ(info.version, "1.5");
  // The folder's identifier is reported beside a widget id, but not when Info.plist names the app.
  EXPECT_FALSE(info.folderBundleIdentifier);
}

TEST(PackageInfo, AWidgetIdThatIsNoApplicationIdIsLoggedAndTheFolderNamesTheApp) {
  // One id without a dot, one with slashes, one with a part that begins with a digit, and an empty
  // one.
  for (const char* id : {"notes", "org/../etc", "org.1x", ""}) {
    testing::LogCapture log;
    testing::TemporaryPackage package(std::string("<widget id=\"") + id + "\"/>");
    const auto info = PLMPackageInfo::read(package.path());
    EXPECT_EQ(info.bundleIdentifier, "org.pelmora." + package.root.filename().string()) << id;
    EXPECT_FALSE(info.folderBundleIdentifier);
    // An empty id counts as no id at all: its first character is the terminating zero, so the
    // expected number of log lines is 0 instead of 1.
    EXPECT_EQ(log.startingWith("ERROR: config.xml's <widget id=").size(), *id ? 1u : 0u) << id;
  }
}

TEST(PackageInfo, BundleIdentifiersAreSafeFolderNames) {
  EXPECT_EQ(sanitizedBundleIdentifier("org.example.app"), "org.example.app");
  // Slashes become hyphens and leading dots are dropped: ../../etc turns to ..-..-etc and then to
  // -..-etc. A text with nothing left after that, such as three dots, gets the default name.
  EXPECT_EQ(sanitizedBundleIdentifier("../../etc"), "-..-etc");
  EXPECT_EQ(sanitizedBundleIdentifier("a/b c"), "a-b-c");
  EXPECT_EQ(sanitizedBundleIdentifier(""), "org.pelmora.app");
  EXPECT_EQ(sanitizedBundleIdentifier("..."), "org.pelmora.app");
}

}  // namespace
}  // namespace pelmora
