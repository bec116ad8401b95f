#pragma once
// What the log tells a developer whose page called a service the host could not create: why
// (not mapped in config.xml, or mapped to a class the host does not have), and what to do:
// the exact <feature> lines to paste, a "did you mean" for a near miss of a service or class
// name, and, for an app with native/ whose plugins/ holds no module, that native/ has not
// been built.

#include <map>
#include <string>
#include <vector>

namespace pelmora {

struct MissingServiceFacts {
  std::string serviceName;                        // as the page called it
  const std::map<std::string, std::string>* map;  // config.xml's: lower-cased service name → class
  std::vector<std::string> classNames;            // every plugin class the host has
  std::string packagePath;                        // the app package folder
};

// The advice, one log line per text.
std::vector<std::string> missingServiceAdvice(const MissingServiceFacts& facts);

// The candidate closest to `name` when it is a near miss (ignoring case, a few letters wrong,
// left out or added), else "". An exact match (ignoring case) is a near miss of distance 0.
std::string nearMiss(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace pelmora
