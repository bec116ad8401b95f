#include "host/built_in_services.h"

#include "base/text.h"

namespace pelmora {

const std::vector<ShippedService>& shippedServices() {
  static const std::vector<ShippedService> services = {
      {"App", "PLMApp", "pelmora.app (exit, isSelfTest)", true},
      {"Device", "PLMDevice", "pelmora.device", false},
      {"NetworkStatus", "PLMConnection", "pelmora.connection", false},
      {"File", "PLMFile", "pelmora.file", false},
      {"IntentAndNavigationFilter", "PLMIntentAndNavigationFilter",
       "none: applies <allow-navigation> and <allow-intent>", false},
  };
  return services;
}

void addBuiltInServices(PLMPluginsDict& plugins) {
  for (const auto& service : shippedServices()) {
    // Names are lower-cased, as config.xml's feature names are.
    if (service.builtIn) plugins.try_emplace(lowercased(service.featureName), service.className);
  }
}

}  // namespace pelmora
