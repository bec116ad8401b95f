#pragma once
// Plugins for bridge tests, constructible by name: "PLMTestEcho".
//
// Actions of PLMTestEcho:
//   echo [value]           answers OK with the value (none when absent)
//   keep [n]               answers n progress results with keep-callback set, then a final one
//   fail []                answers Error with "failed"
//   bytes [bytes]          answers the bytes back as a byte buffer
//   throw []               throws std::runtime_error
//   slow [ms]              advances the manual clock by ms (when a ManualRunLoop is the clock)
//   later [value]          answers from another thread
//   evalNow [script]       evalJs of the script from inside the action
//   none []                answers nothing

#include "pelmora/plugin.h"

#include <atomic>
#include <functional>

namespace pelmora::testing {

class PLMTestEcho : public PLMPlugin {
 public:
  explicit PLMTestEcho(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void echo(const PLMInvokedUrlCommand& command);
  void keep(const PLMInvokedUrlCommand& command);
  void fail(const PLMInvokedUrlCommand& command);
  void bytes(const PLMInvokedUrlCommand& command);
  void throwing(const PLMInvokedUrlCommand& command);
  void slow(const PLMInvokedUrlCommand& command);
  void later(const PLMInvokedUrlCommand& command);
  void evalNow(const PLMInvokedUrlCommand& command);
  void none(const PLMInvokedUrlCommand& command) {}

  void pluginInitialize() override { ++initializeCount; }
  void onReset() override { ++resetCount; }
  void onAppTerminate() override { ++terminateCount; }
  void onMemoryWarning() override { ++memoryWarningCount; }
  void handleOpenURL(const PLMNotification&) override { ++openURLCount; }

  static inline std::atomic<int> constructed{0};
  int initializeCount = 0;
  int resetCount = 0;
  int terminateCount = 0;
  int memoryWarningCount = 0;
  int openURLCount = 0;
  std::vector<std::string> methodsCalled;
};

}  // namespace pelmora::testing
