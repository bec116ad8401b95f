#pragma once
// Which plugin action runs on a thread, for the one line the crash report writes when the
// process dies in the middle of it (app/crash_report.h). The command queue marks each action it
// runs; the command delegate carries the mark into every background task an action starts with
// runInBackground; and the plugin class table remembers the module (a plugin module of the app
// package, or the host itself) each class came from.
//
// The mark is read from a signal handler: a pointer in thread-local storage, set before and
// restored after the code it describes, to strings that outlive it.

#include <string>

namespace pelmora {

struct RunningAction {
  const char* service = "";    // the service as the page named it ("Zip")
  const char* action = "";     // the action ("unzip")
  const char* className = "";  // the plugin class serving it ("ZipPlugin")
  const char* module = nullptr;  // the module file the class came from; null for the host's own
  bool background = false;     // a task the action started, not the action itself
};

// The mark of the calling thread, or null. Async-signal-safe.
const RunningAction* runningActionOnThisThread();

// Marks the calling thread with `action` (which must outlive the scope) until destroyed, then
// restores the mark it found.
class RunningActionScope {
 public:
  explicit RunningActionScope(const RunningAction* action);
  ~RunningActionScope();
  RunningActionScope(const RunningActionScope&) = delete;
  RunningActionScope& operator=(const RunningActionScope&) = delete;

 private:
  const RunningAction* previous_;
};

// A mark that owns its strings, for a task that runs later on another thread.
class OwnedRunningAction {
 public:
  explicit OwnedRunningAction(const RunningAction& action);
  OwnedRunningAction(const OwnedRunningAction&) = delete;
  OwnedRunningAction& operator=(const OwnedRunningAction&) = delete;
  const RunningAction* get() const { return &mark_; }

 private:
  std::string service_;
  std::string action_;
  std::string className_;
  std::string module_;
  RunningAction mark_;
};

// The module being loaded (host/plugin_modules.cc sets it around each load, null after): the
// classes that register meanwhile come from it. REQUIRES: main thread.
void setPluginModuleBeingLoaded(const std::string* path);
// The module the class named `className` came from; null for the host's own classes. The
// text lives as long as the process. REQUIRES: main thread.
const char* pluginModuleOfClass(const std::string& className);
// Called by the class table for each registration.
void notePluginClassRegistered(const std::string& className);

}  // namespace pelmora
