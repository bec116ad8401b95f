// Fuzzes command batches as the page delivers them, through parsing and dispatch.
//
// Input: the first byte picks the nudge (even: the script message carries the text; odd: a
// "vuro" frame navigation makes the host fetch it from the page), the rest is the batch text.
// The host is the real view controller, engine, command queue and delegate over a scripted web
// view; the service "Rec" is a recording plugin whose actions answer, keep their callback,
// fail, read every argument and throw. The queue must end idle with nothing left queued.
// The fast batch reader must also agree with nlohmann's parser on the text: whatever it reads
// the parser reads as the same value (types included), whatever the parser rejects it declines.
//
// One host serves every input (making a view controller, its package and engine took more than
// half of each input's time, and its coverage made the fuzzer's own book-keeping slow); since the
// queue must end each input idle, nothing of one input is left for the next but the records of
// the scripted view, which are cleared.

#include "bridge/batch_reader.h"
#include "fakes/ui_web_view_test_host.h"
#include "pelmora/command_delegate.h"
#include "pelmora/invoked_url_command.h"
#include "pelmora/plugin.h"
#include "pelmora/plugin_result.h"
#include "pelmora/web_view_engine.h"

#include <cstddef>
#include <cstdint>
#include <cmath>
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

bool sameValue(const pelmora::Json& a, const pelmora::Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end(); ++x, ++y) {
      if ((a.is_object() && x.key() != y.key()) || !sameValue(*x, *y)) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    const double p = a.get<double>(), q = b.get<double>();
    return std::signbit(p) == std::signbit(q) && p == q;
  }
  return a == b;
}

void checkReaderAgainstParser(const std::string& text) {
  using pelmora::JsonReading;
  const pelmora::Json parsed = pelmora::Json::parse(text, nullptr, false);
  const JsonReading reading = pelmora::readJson(text, 512);
  if (parsed.is_discarded()) {
    if (reading.outcome != JsonReading::Outcome::Declined) std::abort();
  } else if (reading.outcome == JsonReading::Outcome::Read) {
    if (!sameValue(reading.value, parsed)) std::abort();
  }
}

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
  checkReaderAgainstParser(batch);

  // Links the engine factory (whose newPelmoraViewWithFrame replaces the view controller's stand-in).
  static const bool engineClass = PLMWebViewEngineClassTable::shared().hasClass("PLMUIWebViewEngine");
  if (!engineClass) std::abort();

  static std::string current;
  static testing::EngineHost& host = *[] {
    auto* made = new testing::EngineHost();
    static DiscardLog discard;
    setLogSink(&discard);
    made->mapService("Rec", "PLMFuzzRecorder");
    made->createEngine();
    made->view().setPage("file://" + made->package.path() + "/www/index.html");
    made->view().respond(testing::kFetchScript, [](const std::string&) { return std::optional<std::string>(current); });
    return made;
  }();
  current = batch;
  host.view().scripts.clear();
  host.view().heldEvaluations.clear();
  host.view().loadedRequests.clear();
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
  return 0;
}
