#include "bridge/command_queue.h"

#include "bridge/bridge_host.h"
#include "bridge/bridge_strings.h"
#include "bridge/result_limits.h"
#include "bridge/running_action.h"
#include "bridge/byte_references.h"
#include "bridge/command_delegate_impl.h"
#include "base/text.h"
#include "pelmora/invoked_url_command.h"
#include "pelmora/plugin.h"
#include "pelmora/plugin_result.h"
#include "pelmora/web_view_engine.h"
#include "platform/background_queue.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/run_loop.h"

#include <utility>

namespace pelmora {

namespace {

constexpr double kThreadWarningMilliseconds = 10.0;

constexpr std::size_t kExcerptLength = 200;

// Collects serialised text up to a length, then stops the serialiser, so that an excerpt of a
// value of any size costs no more than the excerpt.
class ExcerptOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  struct Full {};
  explicit ExcerptOutput(std::string& text) : text_(text) {}
  void write_character(char c) override {
    if (text_.size() >= kExcerptLength) throw Full{};
    text_ += c;
  }
  void write_characters(const char* s, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) write_character(s[i]);
  }

 private:
  std::string& text_;
};

// Page-provided JSON shown in a log line, cut short.
std::string excerpt(const Json& value) {
  std::string text;
  try {
    nlohmann::detail::serializer<Json> serializer(std::make_shared<ExcerptOutput>(text), ' ',
                                                  Json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
  } catch (const ExcerptOutput::Full&) {
    text += "...";
  }
  return text;
}

// A page-provided name shown in a log line, cut short.
std::string excerpt(const std::string& name) {
  return name.size() > kExcerptLength ? name.substr(0, kExcerptLength) + "..." : name;
}

}  // namespace

PLMCommandQueue::PLMCommandQueue(const std::shared_ptr<PLMBridgeHost>& host, const Platform& platform)
    : host_(host), platform_(platform) {}

void PLMCommandQueue::dispose() { host_.reset(); }

void PLMCommandQueue::fetchCommandsFromJs() {
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<PLMCommandQueue> weakSelf = weak_from_this();
  engine->evaluateJavaScript(bridge_strings::kFetchMessages,
                             [weakSelf](const std::optional<std::string>& result, const std::optional<std::string>& error) {
                               auto self = weakSelf.lock();
                               if (!self || error || !result) return;
                               self->enqueueAnswerBatch(*result);
                               self->executePending();
                             });
}

std::optional<std::vector<BatchEntry>> PLMCommandQueue::parseBatch(const std::string& text) {
  // The parser keeps its own stack, but everything else that walks a value (copies,
  // serialisation, the log excerpt) recurses: a deeply nested batch is dropped before any of
  // them sees it. The fast reader answers most batches; what it declines (invalid text above
  // all) goes to the parser, whose value or error stands.
  JsonReading reading = readCommandBatch(text, kMaxBatchNestingDepth);
  if (reading.outcome == JsonReading::Outcome::Declined) {
    std::optional<Json> parsed = plm_JSONObject(text);
    if (!parsed) return std::nullopt;  // plm_JSONObject wrote the parse error
    if (jsonNestingDepth(text, kMaxBatchNestingDepth) > kMaxBatchNestingDepth) {
      reading.outcome = JsonReading::Outcome::TooDeep;
    } else {
      reading.outcome = JsonReading::Outcome::Read;
      reading.isArray = parsed->is_array();
      if (reading.isArray) {
        reading.entries.reserve(parsed->size());
        for (Json& entry : *parsed) reading.entries.push_back(batchEntryFromJson(std::move(entry)));
      }
    }
  }
  if (reading.outcome == JsonReading::Outcome::TooDeep) {
    logf("ERROR: Dropped a command batch nested deeper than {} levels.", kMaxBatchNestingDepth);
    return std::nullopt;
  }
  if (!reading.isArray) {
    logLine("ERROR: Dropped a command batch that is not a JSON array.");
    return std::nullopt;
  }
  if (reading.entries.empty()) {
    logLine("ERROR: Dropped an empty command batch.");
    return std::nullopt;
  }
  return std::move(reading.entries);
}

bool PLMCommandQueue::answerMayRun(const std::string& answer) const {
  if (answer.empty()) return true;  // nothing to run
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  return engine && controller->mayUseBridge(engine->documentURL());
}

void PLMCommandQueue::enqueueAnswerBatch(std::string batchText) {
  if (batchText.empty()) return;
  if (answerMayRun(batchText)) {
    enqueueCommandBatch(std::move(batchText));
    return;
  }
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  if (!controller || !engine) return;
  enqueueRefusedBatch(std::move(batchText), controller->bridgeRefusalText(engine->documentURL()));
}

void PLMCommandQueue::enqueueRefusedBatch(std::string batchText, std::string refusal) {
  if (batchText.empty()) return;
  enqueueCommandBatch(std::move(batchText));
  // The slot just made (parsed now, or on the background queue) answers instead of running.
  queue_.back()->refusal = std::move(refusal);
}

std::optional<std::vector<BatchEntry>> PLMCommandQueue::parseBatch(
    const std::string& text, std::optional<std::map<std::uint64_t, Bytes>> buffers) {
  std::optional<std::vector<BatchEntry>> batch = parseBatch(text);
  // A batch of the byte channel is resolved even without buffers: one over the limit does not
  // come, and its call is answered for it.
  if (batch && buffers) resolveByteReferences(*batch, std::move(*buffers));
  return batch;
}

void PLMCommandQueue::enqueueCommandBatch(std::string batchText) { enqueue(std::move(batchText), std::nullopt); }

void PLMCommandQueue::enqueueCommandBatch(std::string batchText, std::map<std::uint64_t, Bytes> buffers) {
  enqueue(std::move(batchText), std::move(buffers));
}

void PLMCommandQueue::enqueue(std::string batchText, std::optional<std::map<std::uint64_t, Bytes>> buffers) {
  if (batchText.empty()) return;
  auto slot = std::make_shared<BatchSlot>();
  queue_.push_back(slot);
  const bool longBatch =
      batchText.size() >= kBackgroundParseThreshold && utf16LengthReaches(batchText, kBackgroundParseThreshold);
  if (longBatch && platform_.backgroundQueue) {
    std::weak_ptr<PLMCommandQueue> weakSelf = weak_from_this();
    RunLoop* runLoop = platform_.runLoop;
    platform_.backgroundQueue->submit(
        [slot, text = std::move(batchText), buffers = std::move(buffers), weakSelf, runLoop]() mutable {
          std::optional<std::vector<BatchEntry>> batch = parseBatch(text, std::move(buffers));
          {
            std::lock_guard guard(slot->lock);
            slot->batch = std::move(batch);
            slot->filled = true;
          }
          runLoop->post([weakSelf] {
            if (auto self = weakSelf.lock()) self->executePending();
          });
        },
        QueuePriority::Default);
    return;
  }
  slot->batch = parseBatch(batchText, std::move(buffers));
  slot->filled = true;
}

void PLMCommandQueue::postExecutePending() {
  std::weak_ptr<PLMCommandQueue> weakSelf = weak_from_this();
  platform_.runLoop->post([weakSelf] {
    if (auto self = weakSelf.lock()) self->executePending();
  });
}

void PLMCommandQueue::executePending() {
  if (startExecutionTime_ > 0) return;
  runPass();
  // After the pass has ended, so that a batch the page answers with starts a pass of its own.
  flushResults();
}

void PLMCommandQueue::flushResults() {
  auto controller = host_.lock();
  if (auto delegate = controller ? controller->commandDelegate() : nullptr) delegate->flushPassResults();
}

void PLMCommandQueue::runPass() {
  Clock& clock = *platform_.clock;
  startExecutionTime_ = clock.monotonicSeconds();
  struct PassEnd {
    double& start;
    ~PassEnd() { start = 0; }
  } passEnd{startExecutionTime_};
  double lastFlush = startExecutionTime_;

  while (!queue_.empty()) {
    std::shared_ptr<BatchSlot> slot = queue_.front();
    {
      std::lock_guard guard(slot->lock);
      if (!slot->filled) return;  // still being parsed; the parse posts another pass
    }
    if (!slot->batch || slot->next >= slot->batch->size()) {
      queue_.pop_front();  // an unusable batch, already logged
      continue;
    }
    std::vector<BatchEntry>& batch = *slot->batch;
    while (slot->next < batch.size()) {
      // `slot` keeps the batch alive when it leaves the queue; what the command takes is moved out.
      BatchEntry& entry = batch[slot->next++];
      if (slot->next >= batch.size()) queue_.pop_front();

      lastActionEnd_ = 0;
      if (slot->refusal) {
        if (entry.isCommand && entry.callbackId) {
          answerFailedCall(PLMInvokedUrlCommand(Json::array(), std::move(entry.callbackId), std::nullopt, std::nullopt),
                           PLMCommandStatus::IllegalAccess, *slot->refusal);
        }
        continue;
      }
      if (!entry.isCommand) {
        logf("ERROR: Dropped a command entry that is not an array of four elements: {}", excerpt(entry.value));
      } else {
        PLMInvokedUrlCommand command(std::move(entry.value), std::move(entry.callbackId), std::move(entry.className),
                                     std::move(entry.methodName));
        try {
          if (entry.missingByteBuffer) {
            answerFailedCall(command, PLMCommandStatus::Error, byteBuffersTooLargeMessage());
          } else {
            execute(command);
          }
        } catch (const std::exception& error) {
          // The pass ends with the queue idle; what is left runs on a later turn.
          logf("ERROR: Plugin '{}' threw from '{}:': {}", excerpt(command.className().value_or("")),
               excerpt(command.methodName().value_or("")), error.what());
          answerFailedCall(command, PLMCommandStatus::Error, error.what());
          if (!queue_.empty()) postExecutePending();
          return;
        } catch (...) {
          logf("ERROR: Plugin '{}' threw from '{}:'", excerpt(command.className().value_or("")),
               excerpt(command.methodName().value_or("")));
          answerFailedCall(command, PLMCommandStatus::Error, "The action failed with an unknown exception.");
          if (!queue_.empty()) postExecutePending();
          return;
        }
      }
      // The end of the action just run is the time now, unless no action ran.
      const double actionEnd = std::exchange(lastActionEnd_, 0.0);
      const double now = actionEnd > 0 ? actionEnd : clock.monotonicSeconds();
      if (!queue_.empty() && now - startExecutionTime_ > kMaxExecutionSeconds) {
        postExecutePending();
        return;
      }
      if (!queue_.empty() && now - lastFlush > kResultFlushSeconds) {
        lastFlush = now;
        flushResults();
      }
    }
  }
}

// A call the host cannot run is still answered, so that the page's callback (and Promise)
// settles. Without a callback identifier there is nobody to answer.
void PLMCommandQueue::answerFailedCall(const PLMInvokedUrlCommand& command, PLMCommandStatus status,
                                       const std::string& message) {
  if (!command.callbackId()) return;
  auto controller = host_.lock();
  auto delegate = controller ? controller->commandDelegate() : nullptr;
  if (!delegate) return;
  delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(status, message), command.callbackId());
}

bool PLMCommandQueue::execute(const PLMInvokedUrlCommand& command) {
  if (!command.className() || !command.methodName()) {
    logLine("ERROR: Classname and/or methodName not found for command.");
    return false;
  }
  const std::string& className = *command.className();
  auto controller = host_.lock();
  auto delegate = controller ? controller->commandDelegate() : nullptr;
  // Before anything answers it: the call's identifier is this page's.
  if (delegate && command.callbackId() && *command.callbackId() != "INVALID" &&
      delegate->isValidCallbackId(command.callbackId())) {
    delegate->noteCallbackOfThisPage(*command.callbackId());
  }
  std::shared_ptr<PLMPlugin> plugin = delegate ? delegate->getCommandInstance(className) : nullptr;
  if (!plugin) {
    logf("ERROR: Plugin '{}' not found, or is not a PLMPlugin. Check your plugin mapping in config.xml.",
         excerpt(className));
    if (controller) controller->adviseOnMissingService(className);
    answerFailedCall(command, PLMCommandStatus::ClassNotFound,
                     fmt::format("Service '{}' is not available.", excerpt(className)));
    return false;
  }

  // Timed on the monotonic clock, whose reading at the end also serves the pass's budget.
  Clock& clock = *platform_.clock;
  const double started = clock.monotonicSeconds();
  bool found = false;
  if (const PLMPlugin::Action* action = plugin->actionNamed(*command.methodName())) {
    const RunningAction running{className.c_str(), command.methodName()->c_str(), plugin->className().c_str(),
                                pluginModuleOfClass(plugin->className()), false};
    RunningActionScope marked(&running);
    (*action)(command);
    found = true;
  } else {
    logf("ERROR: Method '{}:' not defined in Plugin '{}'", excerpt(*command.methodName()), excerpt(className));
    answerFailedCall(command, PLMCommandStatus::InvalidAction,
                     fmt::format("Service '{}' has no action '{}'.", excerpt(className), excerpt(*command.methodName())));
  }
  lastActionEnd_ = clock.monotonicSeconds();
  const double elapsedMilliseconds = lastActionEnd_ * 1000.0 - started * 1000.0;
  if (elapsedMilliseconds > kThreadWarningMilliseconds) {
    logf("THREAD WARNING: ['{}'] took '{:f}' ms. Plugin should use a background thread.", className,
         elapsedMilliseconds);
  }
  return found;
}

}  // namespace pelmora
