/*
 * A plugin whose actions each give the bridge a different outcome to handle: a single result,
 * several, a late one, an exception or none. The constructor ties action names to methods; these
 * read their arguments from the command and reply through the command delegate under the command's
 * callback id. Some also note their name in `methodsCalled`, so a test can see that they ran
 * without a result.
 */
#include "fakes/test_plugins.h"

#include "fakes/manual_run_loop.h"
#include "pelmora/command_delegate.h"
#include "platform/platform.h"

#include <stdexcept>
#include <thread>

namespace pelmora::testing {

PLM_REGISTER_PLUGIN_CLASS(PLMTestEcho);

PLMTestEcho::PLMTestEcho(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  // Shared by all instances and not reset here, so the count carries over between tests in one
  // process.
  ++constructed;
  registerAction("echo", &PLMTestEcho::echo);
  registerAction("keep", &PLMTestEcho::keep);
  registerAction("fail", &PLMTestEcho::fail);
  registerAction("bytes", &PLMTestEcho::bytes);
  registerAction("throw", &PLMTestEcho::throwing);
  registerAction("slow", &PLMTestEcho::slow);
  registerAction("later", &PLMTestEcho::later);
  registerAction("evalNow", &PLMTestEcho::evalNow);
  registerAction("none", &PLMTestEcho::none);
}

void PLMTestEcho::echo(const PLMInvokedUrlCommand& command) {
  methodsCalled.push_back("echo");
  // An explicit null and a missing argument look the same here: both send a result without a
  // message.
  auto value = command.argumentAtIndex(0);
  commandDelegate()->sendPluginResult(
      PLMPluginResult(PLMCommandStatus::OK, value.is_null() ? std::nullopt : std::optional<Json>(value)),
      command.callbackId());
}

// With 2 it sends 0, 1 and then "done"; with zero or less, only "done". The count is 3 when no
// argument is given.
void PLMTestEcho::keep(const PLMInvokedUrlCommand& command) {
  const int count = command.argumentAtIndex(0, 3).get<int>();
  for (int i = 0; i < count; ++i) {
    auto progress = PLMPluginResult::resultWithStatusMessageAsInt(PLMCommandStatus::OK, i);
    progress.setKeepCallbackAsBool(true);
    commandDelegate()->sendPluginResult(progress, command.callbackId());
  }
  commandDelegate()->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, "done"),
                                      command.callbackId());
}

void PLMTestEcho::fail(const PLMInvokedUrlCommand& command) {
  commandDelegate()->sendPluginResult(
      PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error, "failed"), command.callbackId());
}

void PLMTestEcho::bytes(const PLMInvokedUrlCommand& command) {
  Json argument = command.argumentAtIndex(0);
  // Anything but binary is answered with an empty buffer, not an error.
  Bytes data = argument.is_binary() ? argument.get_binary() : Bytes{};
  commandDelegate()->sendPluginResult(
      PLMPluginResult::resultWithStatusMessageAsArrayBuffer(PLMCommandStatus::OK, data), command.callbackId());
}

void PLMTestEcho::throwing(const PLMInvokedUrlCommand&) {
  // Noted before throwing, since no result is sent.
  methodsCalled.push_back("throw");
  throw std::runtime_error("boom");
}

void PLMTestEcho::slow(const PLMInvokedUrlCommand& command) {
  methodsCalled.push_back("slow");
  auto delegate = commandDelegate();
  // With any other clock the action returns without delay. No result is sent in either case.
  if (auto* clock = dynamic_cast<ManualRunLoop*>(delegate->platform().clock)) {
    clock->advance(std::chrono::duration<double, std::milli>(command.argumentAtIndex(0, 0).get<double>()));
  }
}

void PLMTestEcho::later(const PLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  Json value = command.argumentAtIndex(0);
  auto callbackId = command.callbackId();
  // The join makes the action wait for the other thread, so `sendPluginResult` must not wait for
  // the calling thread, or both would hang.
  std::thread([delegate, value, callbackId] {
    delegate->sendPluginResult(PLMPluginResult(PLMCommandStatus::OK, value), callbackId);
  }).join();
}

void PLMTestEcho::evalNow(const PLMInvokedUrlCommand& command) {
  // Sends no result of its own. An argument that is not a string makes `get` throw.
  commandDelegate()->evalJs(command.argumentAtIndex(0, "").get<std::string>());
}

}  // namespace pelmora::testing
