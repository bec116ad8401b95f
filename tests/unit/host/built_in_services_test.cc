#include "host/built_in_services.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

TEST(BuiltInServices, AppIsThereWithoutAMappingAndAnAppsOwnMappingStays) {
  PLMPluginsDict none;
  addBuiltInServices(none);
  EXPECT_EQ(none, (PLMPluginsDict{{"app", "PLMApp"}}));

  PLMPluginsDict own{{"app", "MyApp"}, {"echo", "PLMTestEcho"}};
  addBuiltInServices(own);
  EXPECT_EQ(own, (PLMPluginsDict{{"app", "MyApp"}, {"echo", "PLMTestEcho"}}));
}

// An app whose config.xml names no App feature still answers pelmora.app's calls (a self-test
// page would otherwise wait for its timeout).
TEST(BuiltInServices, TheHostCreatesTheAppServiceForAConfigWithoutIt) {
  testing::TestHost host;
  ASSERT_TRUE(host.controller->pluginsMap()->contains("app"));
  auto plugin = host.controller->getCommandInstance("App");
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->className(), "PLMApp");
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

// The list the README and the app template show names classes this host really has.
TEST(BuiltInServices, EveryShippedServiceIsARegisteredClass) {
  for (const auto& service : shippedServices()) {
    EXPECT_TRUE(PLMPluginClassTable::shared().hasClass(service.className)) << service.featureName;
  }
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

std::string sourceFile(const std::string& relative) {
  std::ifstream file(std::filesystem::path(PELMORA_SOURCE_DIR) / relative, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> found;
  std::size_t start = row.find('|') + 1;
  for (std::size_t end; (end = row.find('|', start)) != std::string::npos; start = end + 1) {
    std::string cell = row.substr(start, end - start);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    found.push_back(cell);
  }
  return found;
}

// The README's table of services and the list the host and `pelmora create` use are one list:
// the same services in the same order, each with its class, its page API and its page of prose.
TEST(BuiltInServices, TheReadmesTableListsExactlyTheShippedServices) {
  const std::string readme = sourceFile("README.md");
  const std::size_t section = readme.find("\n## Services that ship\n");
  ASSERT_NE(section, std::string::npos);
  const std::size_t end = readme.find("\n## ", section + 1);
  std::istringstream table(readme.substr(section, end - section));
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(table, line);) {
    if (line.starts_with("| [")) rows.push_back(cells(line));
  }
  const auto& services = shippedServices();
  ASSERT_EQ(rows.size(), services.size());
  for (std::size_t i = 0; i < services.size(); ++i) {
    const ShippedService& service = services[i];
    ASSERT_GE(rows[i].size(), 4u) << service.featureName;
    EXPECT_EQ(rows[i][0], "[`" + service.featureName + "`](" + service.docPage + ")");
    EXPECT_EQ(rows[i][1], "`" + service.className + "`");
    EXPECT_EQ(rows[i][2], service.pageApi.empty() ? std::string("none") : "`" + service.pageApi + "`")
        << service.featureName;
  }
}

// Each service has its page of prose, which names it as config.xml does and shows an example.
TEST(BuiltInServices, EveryServiceHasItsPageOfProse) {
  for (const auto& service : shippedServices()) {
    const std::string page = sourceFile(service.docPage);
    ASSERT_FALSE(page.empty()) << service.docPage;
    EXPECT_NE(page.find("<feature name=\"" + service.featureName + "\">"), std::string::npos) << service.docPage;
    EXPECT_NE(page.find("value=\"" + service.className + "\""), std::string::npos) << service.docPage;
    for (const char* heading : {"\n## Example", "\n## Errors", "\n## Preferences"}) {
      EXPECT_NE(page.find(heading), std::string::npos) << service.docPage << " has no" << heading;
    }
  }
}

TEST(BuiltInServices, FeatureLinesAreThoseToPaste) {
  EXPECT_EQ(featureLines("Zip", "ZipPlugin", false),
            (std::vector<std::string>{"<feature name=\"Zip\">", "    <param name=\"ios-package\" value=\"ZipPlugin\"/>",
                                      "</feature>"}));
  EXPECT_EQ(featureLines("GestureHandler", "PLMGestureHandler", true, "  ").at(2),
            "      <param name=\"onload\" value=\"true\"/>");
  EXPECT_EQ(shippedServiceNamed("zip")->className, "ZipPlugin");
  EXPECT_EQ(shippedServiceNamed("Zipper"), nullptr);
}

}  // namespace
}  // namespace pelmora
