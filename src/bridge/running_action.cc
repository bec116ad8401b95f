#include "bridge/running_action.h"

#include <unordered_map>

namespace pelmora {

namespace {

// Initialised without a constructor call, so that the signal handler reads it safely.
constinit thread_local const RunningAction* currentAction = nullptr;

const std::string* moduleBeingLoaded = nullptr;

// Class name → module path. Never destroyed: a crash during exit still finds the texts.
std::unordered_map<std::string, std::string>& modulesOfClasses() {
  static auto* modules = new std::unordered_map<std::string, std::string>();
  return *modules;
}

}  // namespace

const RunningAction* runningActionOnThisThread() { return currentAction; }

RunningActionScope::RunningActionScope(const RunningAction* action) : previous_(currentAction) {
  currentAction = action;
}

RunningActionScope::~RunningActionScope() { currentAction = previous_; }

OwnedRunningAction::OwnedRunningAction(const RunningAction& action)
    : service_(action.service),
      action_(action.action),
      className_(action.className),
      module_(action.module ? action.module : "") {
  mark_.service = service_.c_str();
  mark_.action = action_.c_str();
  mark_.className = className_.c_str();
  mark_.module = action.module ? module_.c_str() : nullptr;
  mark_.background = true;
}

void setPluginModuleBeingLoaded(const std::string* path) { moduleBeingLoaded = path; }

const char* pluginModuleOfClass(const std::string& className) {
  auto found = modulesOfClasses().find(className);
  return found == modulesOfClasses().end() ? nullptr : found->second.c_str();
}

void notePluginClassRegistered(const std::string& className) {
  // A module may replace a class of the host (or of another module): the latest one serves it.
  if (moduleBeingLoaded) {
    modulesOfClasses()[className] = *moduleBeingLoaded;
  } else {
    modulesOfClasses().erase(className);
  }
}

}  // namespace pelmora
