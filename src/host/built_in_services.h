#pragma once
// The services the host ships, and the ones every app has with no <feature> in its config.xml.

#include "config/config_parser.h"

#include <string>
#include <vector>

namespace pelmora {

struct ShippedService {
  std::string featureName;  // <feature name="...">
  std::string className;    // <param name="ios-package" value="...">
  std::string pageApi;      // what a page calls ("" for a service without one)
  bool builtIn = false;     // registered for every app, no mapping needed
};

// Every service class of this host, in the order the README and the app template list them.
const std::vector<ShippedService>& shippedServices();

// Adds the built-in services ("App" → PLMApp: the page's exit and self-test question) to a
// config.xml's map. A mapping the app makes itself stays.
void addBuiltInServices(PLMPluginsDict& plugins);

}  // namespace pelmora
