#include "host/built_in_services.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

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
