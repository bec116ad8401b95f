#include "bridge/command_delegate_impl.h"

#include "bridge/bridge_host.h"
#include "bridge/bridge_strings.h"
#include "bridge/command_queue.h"
#include "bridge/result_limits.h"
#include "bridge/running_action.h"
#include "pelmora/plugin.h"
#include "pelmora/web_view_engine.h"
#include "platform/background_queue.h"
#include "base/json_escape.h"
#include "base/log.h"
#include "platform/run_loop.h"
#include "platform/web_view.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

namespace pelmora {

namespace {

// "[^A-Za-z0-9._-]": the characters that may not appear in a callback identifier.
constexpr char kCallbackIdPattern[] = "[^A-Za-z0-9._-]";

// The pattern above as a lookup table: checking a byte against it is the hot path of every
// result, and the table answers exactly what the compiled pattern would.
constexpr std::array<bool, 256> makeCallbackIdTable() {
  std::array<bool, 256> allowed{};
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  allowed['.'] = allowed['_'] = allowed['-'] = true;
  return allowed;
}
constexpr auto kCallbackIdAllowed = makeCallbackIdTable();

}  // namespace

PLMCommandDelegateImpl::PLMCommandDelegateImpl(const std::shared_ptr<PLMBridgeHost>& host, const Platform& platform)
    : host_(host), platform_(platform) {
  if (host) commandQueue_ = host->commandQueue();
  RE2 pattern(kCallbackIdPattern, RE2::Quiet);
  callbackIdPatternCompiled_ = pattern.ok();
  if (!callbackIdPatternCompiled_) logLine("Error: Couldn't initialize regex");
}

bool PLMCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) const {
  if (!callbackId || !callbackIdPatternCompiled_ || callbackId->size() > kMaxCallbackIdLength) return false;
  for (unsigned char c : *callbackId) {
    if (!kCallbackIdAllowed[c]) return false;
  }
  return true;
}

void PLMCommandDelegateImpl::sendPluginResult(const PLMPluginResult& result,
                                              const std::optional<std::string>& callbackId) {
  if (callbackId && *callbackId == "INVALID") return;
  if (!isValidCallbackId(callbackId)) {
    logLine("Invalid callback id received by sendPluginResult");
    return;
  }
  const std::optional<std::uint64_t> page = pageOfCallback(*callbackId, result.keepCallback());
  if (!page) return;  // an earlier page's call: that page is gone
  HeldResult held{*callbackId, static_cast<int>(result.status()), "", result.keepCallback(), *page};
  // A byte buffer result's message: which path the bytes take is the web view's to say, on the
  // main thread.
  std::function<void(PLMCommandDelegateImpl&, HeldResult&)> setBytesMessage;
  if (const std::shared_ptr<const PLMPluginResult::FileBytes>& file = result.fileBytes(); file && file->length > 0) {
    setBytesMessage = [file](PLMCommandDelegateImpl& self, HeldResult& held) { self.setFileBytesMessage(held, *file); };
  } else if (const std::shared_ptr<const Bytes>& bytes = result.arrayBuffer(); bytes && !bytes->empty()) {
    setBytesMessage = [bytes](PLMCommandDelegateImpl& self, HeldResult& held) { self.setByteBufferMessage(held, *bytes); };
  }
  if (setBytesMessage) {
    if (platform_.runLoop->isMainThread()) {
      setBytesMessage(*this, held);
      auto queue = commandQueue_.lock();
      if (queue && queue->currentlyExecuting()) {
        passResults_.push_back(std::move(held));
      } else {
        postResult(std::move(held));
      }
      return;
    }
    std::weak_ptr<PLMCommandDelegateImpl> weakSelf = weak_from_this();
    platform_.runLoop->post([weakSelf, held = std::move(held), setBytesMessage]() mutable {
      auto self = weakSelf.lock();
      // No bytes go to a page the result is not for.
      if (!self || !self->isCurrentPage(held.page)) return;
      setBytesMessage(*self, held);
      self->deliverOnMain(std::move(held));
    });
    return;
  }
  // A text message is measured before its JSON is written (which is at least as long); any
  // other message once written. Over the limit, the call is answered with an error that says so.
  const std::optional<Json>& message = result.message();
  std::size_t tooLong = 0;
  if (message && message->is_string() && message->get_ref<const std::string&>().size() + 2 > kMaxResultTextLength) {
    tooLong = message->get_ref<const std::string&>().size() + 2;
  } else {
    held.message = result.argumentsAsJSON();
    if (held.message.size() > kMaxResultTextLength) tooLong = held.message.size();
  }
  if (tooLong > 0) answerTooLarge(held, tooLong);
  auto queue = commandQueue_.lock();
  if (platform_.runLoop->isMainThread() && queue && queue->currentlyExecuting()) {
    passResults_.push_back(std::move(held));
    return;
  }
  postResult(std::move(held));
}

void PLMCommandDelegateImpl::noteCallbackOfThisPage(const std::string& callbackId) {
  std::lock_guard guard(pagesLock_);
  if (callbackPages_.size() >= kMaxKnownCallbacks && !callbackPages_.contains(callbackId)) {
    // Calls that were never answered: those of the earliest pages are forgotten first.
    std::uint64_t earliest = currentPage_;
    for (const auto& [id, page] : callbackPages_) earliest = std::min(earliest, page);
    std::erase_if(callbackPages_, [earliest](const auto& entry) { return entry.second == earliest; });
  }
  callbackPages_[callbackId] = currentPage_;
}

void PLMCommandDelegateImpl::pageDidReset() {
  {
    std::lock_guard guard(pagesLock_);
    ++currentPage_;
  }
  // Held for the pass of the page that is gone.
  std::erase_if(passResults_, [this](const HeldResult& held) { return !isCurrentPage(held.page); });
}

std::size_t PLMCommandDelegateImpl::knownCallbackCount() const {
  std::lock_guard guard(pagesLock_);
  return callbackPages_.size();
}

std::optional<std::uint64_t> PLMCommandDelegateImpl::pageOfCallback(const std::string& callbackId,
                                                                    bool keepCallback) {
  std::lock_guard guard(pagesLock_);
  auto found = callbackPages_.find(callbackId);
  if (found == callbackPages_.end()) return currentPage_;
  const std::uint64_t page = found->second;
  if (!keepCallback) callbackPages_.erase(found);
  if (page != currentPage_) return std::nullopt;
  return page;
}

bool PLMCommandDelegateImpl::isCurrentPage(std::uint64_t page) const {
  std::lock_guard guard(pagesLock_);
  return page == currentPage_;
}

void PLMCommandDelegateImpl::postResult(HeldResult held) {
  std::weak_ptr<PLMCommandDelegateImpl> weakSelf = weak_from_this();
  platform_.runLoop->post([weakSelf, held = std::move(held)]() mutable {
    if (auto self = weakSelf.lock()) self->deliverOnMain(std::move(held));
  });
}

void PLMCommandDelegateImpl::setByteBufferMessage(HeldResult& held, const Bytes& bytes) {
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  WebView* view = engine ? engine->engineWebView() : nullptr;
  if (view && view->pageHasByteChannel()) {
    if (std::optional<std::uint64_t> number = view->sendBytesToPage(bytes)) {
      held.message = "{\"PLMType\":\"ArrayBuffer\",\"buffer\":" + std::to_string(*number) + "}";
      return;
    }
  }
  // Measured before the Base64 is built, which is a third larger than the bytes.
  if (bytes.size() > kMaxResultBytes) return answerTooLarge(held, (bytes.size() + 2) / 3 * 4);
  held.message = PLMPluginResult::arrayBufferJSON(bytes);
}

void PLMCommandDelegateImpl::setFileBytesMessage(HeldResult& held, const PLMPluginResult::FileBytes& file) {
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  WebView* view = engine ? engine->engineWebView() : nullptr;
  if (view && view->pageHasByteChannel() && file.file) {
    if (std::optional<std::uint64_t> number = view->sendFileBytesToPage(*file.file, file.offset, file.length)) {
      held.message = "{\"PLMType\":\"ArrayBuffer\",\"buffer\":" + std::to_string(*number) + "}";
      return;
    }
  }
  // The page lost its channel meanwhile (or never had it): the bytes are read here after all.
  std::optional<Bytes> bytes = file.read();
  if (!bytes) {
    logLine("ERROR: A file's bytes for a result could not be read; the call is answered with an error.");
    held.status = static_cast<int>(PLMCommandStatus::IOError);
    held.message = jsonText(Json("the file could not be read"));
    held.keepCallback = false;
    return;
  }
  setByteBufferMessage(held, *bytes);
}

void PLMCommandDelegateImpl::answerTooLarge(HeldResult& held, std::size_t textLength) {
  logf("ERROR: A result of {} characters is too large for the bridge; the call is answered with an error.",
       textLength);
  held.status = static_cast<int>(PLMCommandStatus::Error);
  held.message = jsonText(Json(resultTooLargeMessage(textLength)));
  held.keepCallback = false;
}

void PLMCommandDelegateImpl::deliverOnMain(HeldResult held) {
  if (!isCurrentPage(held.page)) return;  // the page it was for went meanwhile
  auto queue = commandQueue_.lock();
  if (queue && queue->currentlyExecuting()) {
    passResults_.push_back(std::move(held));
    return;
  }
  evalJsHelper2(callbackExpression(held));
}

std::string PLMCommandDelegateImpl::callbackExpression(const HeldResult& result) {
  // Built by hand rather than formatted: this runs once per result and is the bridge's hot path.
  const std::string status = std::to_string(result.status);
  std::string script;
  script.reserve(sizeof(bridge_strings::kNativeCallbackPrefix) + result.callbackId.size() + status.size() +
                 result.message.size() + 16);
  script.append(bridge_strings::kNativeCallbackPrefix)
      .append(result.callbackId)
      .append("',")
      .append(status)
      .append(",")
      .append(result.message)
      .append(result.keepCallback ? ",1, 0)" : ",0, 0)");
  return script;
}

void PLMCommandDelegateImpl::evalJs(const std::string& script, bool scheduledOnRunLoop) {
  std::string wrapped;
  wrapped.reserve(sizeof(bridge_strings::kEvalAndFetchPrefix) + script.size() +
                  sizeof(bridge_strings::kEvalAndFetchSuffix));
  wrapped.append(bridge_strings::kEvalAndFetchPrefix).append(script).append(bridge_strings::kEvalAndFetchSuffix);
  if (scheduledOnRunLoop) {
    evalJsHelper(std::move(wrapped));
  } else {
    evalJsHelper2(wrapped);
  }
}

void PLMCommandDelegateImpl::evalJsHelper(std::string script) {
  auto queue = commandQueue_.lock();
  if (platform_.runLoop->isMainThread() && queue && queue->currentlyExecuting()) {
    evalJsHelper2(script);
    return;
  }
  std::weak_ptr<PLMCommandDelegateImpl> weakSelf = weak_from_this();
  platform_.runLoop->post([weakSelf, script = std::move(script)] {
    if (auto self = weakSelf.lock()) self->evalJsHelper2(script);
  });
}

void PLMCommandDelegateImpl::evalJsHelper2(const std::string& script) {
  flushPassResults();
  evaluate(script);
}

void PLMCommandDelegateImpl::flushPassResults() {
  if (passResults_.empty()) return;
  std::vector<HeldResult> results;
  results.swap(passResults_);
  std::erase_if(results, [this](const HeldResult& held) { return !isCurrentPage(held.page); });
  if (results.empty()) {
    passResults_.swap(results);
    return;
  }
  if (passAnswer_) {
    std::function<void(const std::string&)> answer = std::move(passAnswer_);
    passAnswer_ = nullptr;
    answer(resultsData(results));
  } else if (results.size() == 1) {
    evaluate(callbackExpression(results.front()));
  } else {
    evaluateCombined(results);
  }
  // The next pass fills the same storage, unless the evaluation's answer has run a pass already.
  if (passResults_.empty()) {
    results.clear();
    passResults_.swap(results);
  }
}

void PLMCommandDelegateImpl::evaluate(const std::string& script) {
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  if (!engine) return;
  std::weak_ptr<PLMCommandQueue> weakQueue = commandQueue_;
  engine->evaluateJavaScript(script, [weakQueue](const std::optional<std::string>& answer,
                                                 const std::optional<std::string>&) {
    if (!answer) return;
    auto queue = weakQueue.lock();
    if (!queue) return;
    queue->enqueueAnswerBatch(*answer);
    queue->executePending();
  });
}

std::string PLMCommandDelegateImpl::combinedScript(const std::vector<HeldResult>& results) {
  // The arguments of each nativeCallback as JSON, written straight into the string literal that
  // the page parses: identifiers are plain ASCII (validated) and the messages JSON text already,
  // so only quotes, backslashes and control characters need escaping. The text is the same
  // as jsonText of the data; a message that is not well-formed UTF-8 (which argumentsAsJSON never
  // writes) takes that path.
  std::size_t length = sizeof(bridge_strings::kCombinedPrefix) + sizeof(bridge_strings::kCombinedSuffix) + 4;
  for (const HeldResult& result : results) length += result.callbackId.size() + result.message.size() + 24;
  std::string combined;
  combined.reserve(length + length / 8);
  combined.append(bridge_strings::kCombinedPrefix).append("\"[");
  bool first = true;
  for (const HeldResult& result : results) {
    if (!first) combined += ',';
    first = false;
    combined.append("[\\\"");
    if (!appendJsonEscaped(combined, result.callbackId)) return combinedScriptBySerialiser(results);
    combined.append("\\\",");
    char status[16];
    combined.append(status, std::to_chars(status, status + sizeof status, result.status).ptr).append(1, ',');
    if (!appendJsonEscaped(combined, result.message)) return combinedScriptBySerialiser(results);
    combined.append(result.keepCallback ? ",1,0]" : ",0,0]");
  }
  combined.append("]\"").append(bridge_strings::kCombinedSuffix);
  return combined;
}

std::string PLMCommandDelegateImpl::resultsData(const std::vector<HeldResult>& results) {
  std::size_t length = 4;
  for (const HeldResult& result : results) length += result.callbackId.size() + result.message.size() + 24;
  std::string data;
  data.reserve(length);
  data += '[';
  char status[16];
  for (const HeldResult& result : results) {
    if (data.size() > 1) data += ',';
    data.append("[\"").append(result.callbackId).append("\",");
    data.append(status, std::to_chars(status, status + sizeof status, result.status).ptr).append(1, ',');
    // The text goes into a script and into the answer's string, which must be UTF-8; a result's
    // JSON always is (the serialiser replaces what is not), and anything else would be made so.
    appendWellFormedUtf8(data, result.message);
    data.append(result.keepCallback ? ",1,0]" : ",0,0]");
  }
  data += ']';
  return data;
}

std::string PLMCommandDelegateImpl::resultListScript(const std::vector<HeldResult>& results) {
  std::string script = bridge_strings::kResultListPrefix;
  script.append(resultsData(results)).append(bridge_strings::kResultListSuffix);
  return script;
}

std::string PLMCommandDelegateImpl::combinedScriptBySerialiser(const std::vector<HeldResult>& results) {
  std::string data = "[";
  for (const HeldResult& result : results) {
    if (data.size() > 1) data += ',';
    data.append("[\"").append(result.callbackId).append("\",").append(std::to_string(result.status)).append(",");
    data.append(result.message).append(result.keepCallback ? ",1,0]" : ",0,0]");
  }
  data += ']';
  std::string combined = bridge_strings::kCombinedPrefix;
  combined.append(jsonText(Json(std::move(data))));  // the data as a string literal
  combined.append(bridge_strings::kCombinedSuffix);
  return combined;
}

void PLMCommandDelegateImpl::evaluateCombined(const std::vector<HeldResult>& results) {
  auto controller = host_.lock();
  auto engine = controller ? controller->webViewEngine() : nullptr;
  if (!engine) return;
  WebView* view = engine->engineWebView();
  std::string combined;
  if (view && view->pageTakesResultLists()) {
    combined = resultListScript(results);
  } else {
    combined = combinedScript(results);
  }
  std::weak_ptr<PLMCommandQueue> weakQueue = commandQueue_;
  engine->evaluateJavaScript(combined, [weakQueue](const std::optional<std::string>& answer,
                                                   const std::optional<std::string>&) {
    if (!answer) return;
    auto queue = weakQueue.lock();
    if (!queue) return;
    // Each result's own answer, in order: the calls its page callback queued.
    Json answers = Json::parse(*answer, nullptr, false);
    if (!answers.is_array()) return;
    // Calls from a page that may not use the bridge are answered with the refusal.
    for (const Json& batch : answers) {
      if (batch.is_string()) queue->enqueueAnswerBatch(batch.get<std::string>());
    }
    queue->executePending();
  });
}

void PLMCommandDelegateImpl::runInBackground(std::function<void()> task) {
  // The task carries the mark of the action that started it, for the crash report.
  if (const RunningAction* running = runningActionOnThisThread()) {
    auto mark = std::make_shared<const OwnedRunningAction>(*running);
    task = [mark, task = std::move(task)] {
      RunningActionScope marked(mark->get());
      task();
    };
  }
  platform_.backgroundQueue->submit(std::move(task), QueuePriority::Default);
}

std::optional<std::string> PLMCommandDelegateImpl::pathForResource(const std::string& path) {
  auto controller = host_.lock();
  if (!controller) return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string subfolder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string folder =
      subfolder.empty() ? controller->wwwFolderName() : fmt::format("{}/{}", controller->wwwFolderName(), subfolder);
  if (fileName.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path bundle = fs::absolute(controller->bundlePath(), error).lexically_normal();
  const fs::path contentRoot = (bundle / controller->wwwFolderName()).lexically_normal();
  const fs::path candidate = (bundle / folder / fileName).lexically_normal();
  // A resource path never leaves the web content folder, whatever "../" it holds.
  const fs::path inside = candidate.lexically_relative(contentRoot);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(candidate, error)) return std::nullopt;
  return candidate.string();
}

std::shared_ptr<PLMPlugin> PLMCommandDelegateImpl::getCommandInstance(const std::string& pluginName) {
  auto controller = host_.lock();
  return controller ? controller->getCommandInstance(pluginName) : nullptr;
}

std::string PLMCommandDelegateImpl::userAgent() {
  auto controller = host_.lock();
  return controller ? controller->userAgent() : std::string();
}

std::shared_ptr<PLMSettings> PLMCommandDelegateImpl::settings() {
  auto controller = host_.lock();
  return controller ? controller->settings() : nullptr;
}

PLMCommandDelegate::UrlTransformer PLMCommandDelegateImpl::urlTransformer() const {
  std::lock_guard guard(transformerLock_);
  return urlTransformer_;
}

void PLMCommandDelegateImpl::setUrlTransformer(UrlTransformer transformer) {
  std::lock_guard guard(transformerLock_);
  urlTransformer_ = std::move(transformer);
}

}  // namespace pelmora
