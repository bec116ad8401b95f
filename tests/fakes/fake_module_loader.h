#pragma once
// A module loader that loads nothing: it records the paths it is given, runs what a test gives
// it inside each load (as a module's initialisers would run) and fails the ones a test names,
// with a chosen message.

#include "platform/module_loader.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeModuleLoader final : public ModuleLoader {
 public:
  std::optional<std::string> load(const std::string& path) override {
    loaded.push_back(path);
    if (whileLoading) whileLoading(path);
    if (auto failure = failures.find(path); failure != failures.end()) return failure->second;
    return std::nullopt;
  }
  std::vector<std::string> loaded;
  std::map<std::string, std::string> failures;
  // Runs inside each load, as a module's static initialisers do.
  std::function<void(const std::string& path)> whileLoading;
};

}  // namespace pelmora::testing
