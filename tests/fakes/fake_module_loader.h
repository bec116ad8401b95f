#pragma once
// A module loader that loads nothing: it records the paths it is given and fails the ones a
// test names, with a chosen message.

#include "platform/module_loader.h"

#include <map>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeModuleLoader final : public ModuleLoader {
 public:
  std::optional<std::string> load(const std::string& path) override {
    loaded.push_back(path);
    if (auto failure = failures.find(path); failure != failures.end()) return failure->second;
    return std::nullopt;
  }
  std::vector<std::string> loaded;
  std::map<std::string, std::string> failures;
};

}  // namespace pelmora::testing
