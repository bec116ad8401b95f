/*
 * Checks what is read from a config.xml widget to describe the app: its id, version, texts,
 * author, icons and URL schemes. A temporary package holds the file, and readAppDescription
 * returns either a description or none. The last two tests check the validators for URL schemes
 * and application ids directly, without a file.
 */
#include "config/app_description.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Single-valued fields take the first element directly under the widget, so "Second" and
// everything inside the feature are ignored. Runs of white space fold to one space, and a blank
// line in the description starts a new paragraph. The author's name leaves out the text of the
// child element.
TEST(AppDescription, ReadsWhatTheWidgetSaysAboutTheApp) {
  testing::TemporaryPackage package(R"(<?xml version="1.0"?>
<widget id="org.example.notes" version="1.2.0">
  <name> My
     Notes </name>
  <name>Second</name>
  <description>
    Notes that stay on your phone.
    Write, find and share them.

    A second   paragraph.
  </description>
  <author email="ada@example.org" href="https://example.org/">Ada <b>x</b>Lovelace</author>
  <license>MIT OR Apache-2.0</license>
  <icon src="res/icon.svg"/>
  <icon src="res/icon-128.png" width="128" height="128"/>
  <icon/>
  <platform name="android"><icon src="res/android.png"/></platform>
  <platform name="linux"><icon src="res/linux.png"/></platform>
  <url-scheme name="notes"/>
  <url-scheme name="Notes+Old"/>
  <url-scheme/>
  <feature name="X"><name>Inner</name><url-scheme name="inner"/><icon src="inner.png"/></feature>
</widget>)");
  const auto description = readAppDescription(package.path() + "/config.xml");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->id, "org.example.notes");
  EXPECT_EQ(description->version, "1.2.0");
  EXPECT_EQ(description->name, "My Notes");
  EXPECT_EQ(description->description,
            (std::vector<std::string>{"Notes that stay on your phone. Write, find and share them.", "A second paragraph."}));
  ASSERT_TRUE(description->author);
  EXPECT_EQ(description->author->name, "Ada Lovelace");
  EXPECT_EQ(description->author->email, "ada@example.org");
  EXPECT_EQ(description->author->url, "https://example.org/");
  EXPECT_EQ(description->license, "MIT OR Apache-2.0");
  // Icons come in document order. The one without a src is dropped, and of the platform blocks
  // only the linux one contributes.
  EXPECT_EQ(description->icons, (std::vector<std::string>{"res/icon.svg", "res/icon-128.png", "res/linux.png"}));
  EXPECT_EQ(description->urlSchemes, (std::vector<std::string>{"notes", "Notes+Old"}));
}

// An empty widget still gives a description, with its fields unset or empty, whereas a file that
// is malformed or absent gives none. Callers can tell the two apart.
TEST(AppDescription, AnEmptyWidgetSaysNothingAndBrokenXmlIsNone) {
  testing::TemporaryPackage package("<widget/>");
  const auto empty = readAppDescription(package.path() + "/config.xml");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->id.empty());
  EXPECT_FALSE(empty->name);
  EXPECT_TRUE(empty->description.empty());
  EXPECT_FALSE(empty->author);
  EXPECT_FALSE(empty->license);
  EXPECT_TRUE(empty->icons.empty());
  package.write("config.xml", "<widget><name>x</widget>");
  EXPECT_FALSE(readAppDescription(package.path() + "/config.xml"));
  EXPECT_FALSE(readAppDescription(package.path() + "/missing.xml"));
}

// A scheme starts with a letter and goes on with letters, digits, plus, minus or dot. An
// underscore is refused here, although application ids accept it.
TEST(AppDescription, UrlSchemes) {
  for (const char* scheme : {"notes", "x", "my-app", "web+notes", "org.example.notes", "A1"}) {
    EXPECT_TRUE(isValidUrlScheme(scheme)) << scheme;
  }
  for (const char* scheme : {"", "1notes", "-x", "no tes", "notes:", "nötes", "a/b", "a_b"}) {
    EXPECT_FALSE(isValidUrlScheme(scheme)) << scheme;
  }
}

// An id needs at least two parts joined by dots, none of them empty or beginning with a digit.
// "a.b" is thus enough, while "notes" is not.
TEST(AppDescription, ApplicationIds) {
  for (const char* id : {"org.example.notes", "org.example.Notes", "io.github.ada_l.my-notes", "a.b"}) {
    EXPECT_TRUE(isValidApplicationId(id)) << id;
  }
  for (const char* id : {"", "notes", "org..notes", ".org.notes", "org.notes.", "org.1notes", "org.no tes", "org/notes",
                         "org.nötes"}) {
    EXPECT_FALSE(isValidApplicationId(id)) << id;
  }
  // These 257 characters are all allowed ones in a valid shape, so only the length can be the
  // reason for refusal.
  EXPECT_FALSE(isValidApplicationId("a." + std::string(255, 'b')));
}

}  // namespace
}  // namespace pelmora
