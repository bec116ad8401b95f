/*
 * Checks that the app's display name is read from the name element directly under the widget, with
 * one table row for each way of writing or omitting it.
 */
#include "config/app_name.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pelmora {
namespace {

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. A name of nullopt means that no name is expected.
struct NameCase {
  const char* label;
  const char* config;
  std::optional<std::string> name;
};

class AppNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AppNameTest, ReadsTheWidgetsOwnName) {
  testing::TemporaryPackage package(GetParam().config);
  EXPECT_EQ(readAppDisplayName(package.path() + "/config.xml"), GetParam().name);
}

// A name of nothing but white space counts as missing and does not become an empty string. In the
// malformed row the text "Notes" can be read before the fault, yet the result is still no name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppNameTest,
    ::testing::Values(
        NameCase{"plain", "<widget><name>Notes</name></widget>", "Notes"},
        NameCase{"spaces_folded", "<widget><name>\n  My   Notes\t</name></widget>", "My Notes"},
        NameCase{"entities_and_utf8", "<widget><name>Ada &amp; Bob \xC3\xA9</name></widget>", "Ada & Bob \xC3\xA9"},
        NameCase{"first_wins", "<widget><name>One</name><name>Two</name></widget>", "One"},
        NameCase{"nested_name_ignored", "<widget><feature><name>Inner</name></feature></widget>", std::nullopt},
        NameCase{"child_elements_skipped", "<widget><name>A<b>x</b>B</name></widget>", "AB"},
        NameCase{"empty", "<widget><name>  </name></widget>", std::nullopt},
        NameCase{"missing", "<widget id=\"x\"/>", std::nullopt},
        NameCase{"malformed", "<widget><name>Notes</widget>", std::nullopt}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST(AppName, NoFileIsNoName) { EXPECT_EQ(readAppDisplayName("/nonexistent/config.xml"), std::nullopt); }

}  // namespace
}  // namespace pelmora
