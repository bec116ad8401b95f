#pragma once
// The services the host ships, and the ones every app has with no <feature> in its config.xml.
//
// This list is the one truth about them: `pelmora create` writes it into config.xml's comment,
// the README's table shows it (a test keeps the two agreeing), and the host's advice for a
// service that is not mapped comes from it.

#include "config/config_parser.h"

#include <string>
#include <vector>

namespace pelmora {

struct ShippedService {
  std::string featureName;  // <feature name="...">
  std::string className;    // <param name="ios-package" value="...">
  std::string pageApi;      // the page's object for it ("pelmora.file"); "" for a service without one
  std::string summary;      // what it gives the page, or does without a page API; one short phrase
  bool builtIn = false;     // registered for every app, no mapping needed
  bool startsWithApp = false;  // works only as a start-up service (<param name="onload" value="true"/>)
  std::string docPage;      // its page of prose, relative to the source tree
};

// Every service class of this host, in the order the README and the app template list them.
const std::vector<ShippedService>& shippedServices();

// The shipped service with this feature name (compared ignoring case), or null.
const ShippedService* shippedServiceNamed(const std::string& featureName);

// The config.xml lines that map `service`, indented by `indent`, one text per line:
//   <feature name="Zip">
//       <param name="ios-package" value="ZipPlugin"/>
//   </feature>
// (with the onload param for a service that starts with the app).
std::vector<std::string> featureLines(const std::string& featureName, const std::string& className, bool onload,
                                      const std::string& indent = "");

// Adds the built-in services ("App" → PLMApp: the page's exit and self-test question) to a
// config.xml's map. A mapping the app makes itself stays.
void addBuiltInServices(PLMPluginsDict& plugins);

}  // namespace pelmora
