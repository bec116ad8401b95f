/*
 * Hands a page's exit request, a code and a text, to a handler installed by the host, and tells
 * the page whether self-test mode is on. The handler and the flag are shared by all instances and
 * guarded by one mutex, held only while they are copied or replaced. An exit request is checked
 * and answered before the handler is posted to the run loop.
 */
#include "plugins/app/app_plugin.h"

#include "pelmora/command_delegate.h"
#include "platform/platform.h"
#include "platform/run_loop.h"

#include <limits>
#include <mutex>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMApp);

namespace {
std::mutex handlerLock;
bool selfTestMode = false;
// Built on first use. The reference leads to shared state, so callers hold handlerLock while they
// use it.
PLMApp::ExitHandler& exitHandler() {
  static PLMApp::ExitHandler handler;
  return handler;
}
}  // namespace

PLMApp::PLMApp(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("exit", &PLMApp::exit);
  registerAction("isSelfTest", &PLMApp::isSelfTest);
}

void PLMApp::setSelfTest(bool selfTest) {
  std::lock_guard guard(handlerLock);
  selfTestMode = selfTest;
}

void PLMApp::isSelfTest(const PLMInvokedUrlCommand& command) {
  bool selfTest;
  {
    std::lock_guard guard(handlerLock);
    selfTest = selfTestMode;
  }
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsBool(PLMCommandStatus::OK, selfTest),
                               command.callbackId());
  }
}

// An empty handler makes later exit requests answer with an error.
void PLMApp::setExitHandler(ExitHandler handler) {
  std::lock_guard guard(handlerLock);
  exitHandler() = std::move(handler);
}

void PLMApp::exit(const PLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  Json code = command.argumentAtIndex(0, 0);
  Json text = command.argumentAtIndex(1, "");
  // The type tests come first because get would throw on a string. 255 passes; 256 and the real
  // 3.0 are refused.
  if (!code.is_number_integer() || !text.is_string() || code.get<long long>() < 0 || code.get<long long>() > 255) {
    delegate->sendPluginResult(
        PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error,
                                                         "exit takes [code (0 to 255), text]"),
        command.callbackId());
    return;
  }
  ExitHandler handler;
  {
    std::lock_guard guard(handlerLock);
    // Copied so that no lock is held while results are sent, and a handler installed later does
    // not change this exit.
    handler = exitHandler();
  }
  if (!handler) {
    delegate->sendPluginResult(
        PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error, "this host cannot exit on request"),
        command.callbackId());
    return;
  }
  delegate->sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), command.callbackId());
  // After the action has returned, so the answer above is on its way first.
  const int exitCode = code.get<int>();
  const std::string message = text.get<std::string>();
  // The task captures copies, not the command or this plugin, so it does not depend on either
  // still existing when it runs.
  delegate->platform().runLoop->post([handler, exitCode, message] { handler(exitCode, message); });
}

}  // namespace pelmora
