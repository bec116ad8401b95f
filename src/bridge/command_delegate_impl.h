#pragma once
// The command delegate every plugin talks to: sends results to the page as callback
// expressions, evaluates other script through the bridge wrapper, runs background work, and
// passes on the host's settings, user agent, plugin lookup and resource paths.

#include "pelmora/command_delegate.h"
#include "platform/platform.h"

#include <memory>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelmora {

class PLMBridgeHost;
class PLMCommandQueue;

class PLMCommandDelegateImpl final : public PLMCommandDelegate,
                                     public std::enable_shared_from_this<PLMCommandDelegateImpl> {
 public:
  static constexpr std::size_t kMaxCallbackIdLength = 100;

  // initWithViewController:, with the host it serves (bridge/bridge_host.h). The host must
  // have made its command queue already.
  PLMCommandDelegateImpl(const std::shared_ptr<PLMBridgeHost>& host, const Platform& platform);

  // True for identifiers of at most 100 characters made only of ASCII letters, digits, ".",
  // "_" and "-" (the empty identifier included).
  bool isValidCallbackId(const std::optional<std::string>& callbackId) const;

  std::optional<std::string> pathForResource(const std::string& path) override;
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& pluginName) override;
  void sendPluginResult(const PLMPluginResult& result, const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string& script) override { evalJs(script, true); }
  void evalJs(const std::string& script, bool scheduledOnRunLoop) override;
  void runInBackground(std::function<void()> task) override;
  std::string userAgent() override;
  std::shared_ptr<PLMSettings> settings() override;
  UrlTransformer urlTransformer() const override;
  void setUrlTransformer(UrlTransformer transformer) override;
  const Platform& platform() const override { return platform_; }

  // Evaluates at once when called on the main thread during an execution pass; otherwise
  // posts the evaluation to the main run loop. Either way scripts reach the page in order.
  void evalJsHelper(std::string script);
  // Evaluates on the main thread; a string answer is run as a further batch.
  void evalJsHelper2(const std::string& script);

  // Results given during an execution pass on the main thread are held and evaluated together
  // when the pass ends (one evaluation instead of one per result: each is a round trip to the
  // web process). Anything else evaluated during the pass sends the held results first, so the
  // page sees every script in the order it was given. The command queue calls this at the end
  // of each pass. REQUIRES: main thread.
  void flushPassResults();

  // Callback identifiers belong to the page that made them. The command queue notes each call's
  // identifier as the current page's before the call runs; after a page reset (a new document
  // in the main frame) results for identifiers of an earlier page are dropped, never evaluated
  // in the new page (whose page library may not even be there yet). A result is checked when it
  // is given and again when it is evaluated, since a reset may come between the two. Results
  // for identifiers no call carried are delivered to the page that is there. Thread-safe.
  void noteCallbackOfThisPage(const std::string& callbackId);
  // The main frame started a new document. REQUIRES: main thread.
  void pageDidReset();
  // How many identifiers of calls still open are known (for tests).
  std::size_t knownCallbackCount() const;
  // At most this many open calls are remembered; beyond, those of the earliest pages go first.
  static constexpr std::size_t kMaxKnownCallbacks = 65536;

  struct HeldResult {
    std::string callbackId;
    int status;
    std::string message;  // JSON text
    bool keepCallback;
    std::uint64_t page;   // the page the callback belongs to
  };

  // Until taken, the next pass results that are flushed go as the text handed to `answer`
  // (the answer of the message that brought the batch) instead of an evaluation: the page's
  // results data, a JSON array of [callbackId, status, message, keep, 0]. Null drops it.
  // REQUIRES: main thread.
  void setPassAnswer(std::function<void(const std::string& text)> answer) { passAnswer_ = std::move(answer); }

  // The results of a pass as the page library's results data.
  static std::string resultsData(const std::vector<HeldResult>& results);

 private:
  // The page `callbackId` belongs to when that is the current one; none for an earlier page's.
  // A final result (`keepCallback` false) forgets the identifier.
  std::optional<std::uint64_t> pageOfCallback(const std::string& callbackId, bool keepCallback);
  bool isCurrentPage(std::uint64_t page) const;
  // Delivers `held` on a later turn of the main run loop (its page checked then).
  void postResult(HeldResult held);
  static std::string callbackExpression(const HeldResult& result);
  // The one script that delivers a pass's results.
  static std::string combinedScript(const std::vector<HeldResult>& results);
  static std::string combinedScriptBySerialiser(const std::vector<HeldResult>& results);
  // The same for a page library that takes result lists (WebView::pageTakesResultLists).
  static std::string resultListScript(const std::vector<HeldResult>& results);
  // A byte buffer result's message text: a reference to bytes handed to the page out of band
  // when its document has the byte channel, else the Base64 tagged map; bytes that Base64 cannot
  // carry then make `held` an error that says so. REQUIRES: main thread.
  void setByteBufferMessage(HeldResult& held, const Bytes& bytes);
  // The same for a result of a file's bytes: the file itself goes to the page where it can.
  void setFileBytesMessage(HeldResult& held, const PLMPluginResult::FileBytes& file);
  // Makes `held` the error for a result whose message text would be `textLength` characters.
  static void answerTooLarge(HeldResult& held, std::size_t textLength);
  // Evaluates a result now, or holds it for the pass's combined evaluation. REQUIRES: main thread.
  void deliverOnMain(HeldResult held);
  void evaluate(const std::string& script);
  void evaluateCombined(const std::vector<HeldResult>& results);

  std::vector<HeldResult> passResults_;  // main thread only
  mutable std::mutex pagesLock_;
  std::uint64_t currentPage_ = 0;                                  // guarded by pagesLock_
  std::unordered_map<std::string, std::uint64_t> callbackPages_;   // guarded by pagesLock_
  std::weak_ptr<PLMBridgeHost> host_;
  std::function<void(const std::string& text)> passAnswer_;  // main thread only
  std::weak_ptr<PLMCommandQueue> commandQueue_;
  Platform platform_;
  bool callbackIdPatternCompiled_ = false;
  mutable std::mutex transformerLock_;
  UrlTransformer urlTransformer_;
};

}  // namespace pelmora
