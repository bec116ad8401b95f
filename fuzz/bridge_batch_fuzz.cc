// Fuzzes command batches as the page delivers them, through parsing and dispatch.
//
// Input: the first byte picks the nudge (even: the script message carries the text; odd: a
// "vuro" frame navigation makes the host fetch it from the page), the rest is the batch text.
// The host is the real view controller, engine, command queue and delegate over a scripted web
// view; the service "Rec" is a recording plugin whose actions answer, keep their callback,
// fail, read every argument and throw. The queue must end idle with nothing left queued.

#include "fakes/ui_web_view_test_host.h"
#include "pelmora/command_delegate.h"
#include "pelmora/invoked_url_command.h"
#include "pelmora/plugin.h"
#include "pelmora/plugin_result.h"
#include "pelmora/web_view_engine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace pelmora {

class PLMFuzzRecorder : public PLMPlugin {
 public:
  explicit PLMFuzzRecorder(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
    registerAction("record", &PLMFuzzRecorder::record);
    registerAction("keep", &PLMFuzzRecorder::keep);
    registerAction("fail", &PLMFuzzRecorder::fail);
    registerAction("throw", &PLMFuzzRecorder::throwing);
  }
  void record(const PLMInvokedUrlCommand& command) {
    Json all = Json::array();
    for (std::size_t i = 0; i < command.arguments().size(); ++i) all.push_back(command.argumentAtIndex(i));
    commandDelegate()->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsArray(PLMCommandStatus::OK, all),
                                        command.callbackId());
  }
  void keep(const PLMInvokedUrlCommand& command) {
    auto result = PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, "progress");
    result.setKeepCallbackAsBool(true);
    commandDelegate()->sendPluginResult(result, command.callbackId());
  }
  void fail(const PLMInvokedUrlCommand& command) {
    commandDelegate()->sendPluginResult(
        PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::Error, Json{{"code", 1}}),
        command.callbackId());
  }
  void throwing(const PLMInvokedUrlCommand&) { throw std::runtime_error("fuzz"); }
};
PLM_REGISTER_PLUGIN_CLASS(PLMFuzzRecorder);

}  // namespace pelmora

namespace {

class DiscardLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  if (size == 0) return 0;
  const bool message = (data[0] & 1) == 0;
  const std::string batch(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Links the engine factory (whose newPelmoraViewWithFrame replaces the view controller's stand-in).
  static const bool engineClass = PLMWebViewEngineClassTable::shared().hasClass("PLMUIWebViewEngine");
  if (!engineClass) std::abort();

  testing::EngineHost host;
  DiscardLog discard;
  setLogSink(&discard);
  host.mapService("Rec", "PLMFuzzRecorder");
  host.createEngine();
  host.view().setPage("file://" + host.package.path() + "/www/index.html");
  host.view().respond(testing::kFetchScript, [&](const std::string&) { return std::optional<std::string>(batch); });
  if (message) {
    host.view().postBridgeMessage("pelmoraNudge", jsonText(Json(batch)));
  } else {
    host.view().fireShouldStart(host.view().frameRequest("vuro://ready/1"));
  }
  for (int turn = 0; turn < 64 && (host.runLoop.pendingCount() > 0 || host.background.pendingCount() > 0); ++turn) {
    host.background.runAllOnWorker();
    host.runLoop.runUntilIdle();
  }
  auto queue = host.controller->commandQueue();
  if (queue->currentlyExecuting() || queue->pendingSlotCount() != 0) std::abort();
  setLogSink(&host.log);
  return 0;
}
