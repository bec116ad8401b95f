/*
 * Drives one platform web view for the host. Construction makes the view; pluginInitialize then
 * attaches the tracker, routes the page's two message channels to the navigation delegate and
 * applies the settings. Loads go to the view once the registered user agent has been set on it. A
 * script evaluation takes a ticket on the way out, and its answer waits in a map until all lower
 * tickets are delivered. The destructor unhooks everything pluginInitialize attached, since the
 * view can outlive the engine.
 */
#include "webview/ui_web_view_engine.h"

#include "base/text.h"
#include "bridge/result_limits.h"
#include "pelmora/command_delegate.h"
#include "base/log.h"
#include "platform/user_defaults.h"

#include <array>
#include <string_view>

namespace pelmora {

PLM_REGISTER_WEB_VIEW_ENGINE_CLASS(PLMUIWebViewEngine);

namespace {

// The position of the lower-cased text value under `name` in `list`; 0 when the value is
// missing, not text or not in the list.
template <std::size_t N>
int positionInList(const PLMSettings& settings, std::string_view name, const std::array<std::string_view, N>& list) {
  const std::optional<Json> value = pelmoraSettingForKey(settings, name);
  if (!value || !value->is_string()) return 0;
  // Matching ignores case in the setting: "BottomToTop" becomes "bottomtotop" and gives 3 in the
  // pagination mode list. The list entries themselves must be lower case to be found.
  const std::string lower = lowercased(value->get<std::string>());
  for (std::size_t i = 0; i < N; ++i) {
    if (list[i] == lower) return static_cast<int>(i);
  }
  return 0;
}

// The index is what the web view receives, so the order of entries in both lists carries meaning,
// and the first entry doubles as the default for missing or unknown words.
constexpr std::array<std::string_view, 2> kPaginationBreakingModes = {"page", "column"};
constexpr std::array<std::string_view, 5> kPaginationModes = {"unpaginated", "lefttoright", "toptobottom",
                                                              "bottomtotop", "righttoleft"};

}  // namespace

PLMUIWebViewEngine::PLMUIWebViewEngine(const PLMRect& frame, const Platform& platform)
    : PLMPlugin(WithoutSubscriptions{}), platform_(platform) {
  if (platform_.webViewFactory) engineWebView_ = platform_.webViewFactory->createWebView(frame);
  logLine("Using UIWebView");
}

PLMUIWebViewEngine::~PLMUIWebViewEngine() {
  // The view is shared through sharedEngineWebView() and may live on, while its delegate was set
  // as a raw pointer to an object this engine owns. Clearing it here, before the members are
  // destroyed, keeps the view from calling a dead tracker.
  if (engineWebView_) {
    engineWebView_->setDelegate(nullptr);
    engineWebView_->setBridgeMessageHandler(kNudgeMessageHandlerName, nullptr);
    engineWebView_->setByteBatchHandler(nullptr, 0);
  }
}

void PLMUIWebViewEngine::pluginInitialize() {
  // This cannot happen in the constructor: weak_from_this() is empty until a shared_ptr owns the
  // engine. The engine holds both delegates strongly, while the tracker holds the navigation
  // delegate weakly and that one holds the engine weakly, so no ownership cycle forms.
  navWebViewDelegate_ = std::make_shared<PLMUIWebViewNavigationDelegate>(weak_from_this());
  uiWebViewDelegate_ = std::make_shared<PLMUIWebViewDelegate>(navWebViewDelegate_);
  if (engineWebView_) {
    engineWebView_->setDelegate(uiWebViewDelegate_.get());
    // The handlers stored in the view capture only a weak pointer, so they do not prolong the
    // navigation delegate's life; a message that arrives after it has gone is dropped.
    std::weak_ptr<PLMUIWebViewNavigationDelegate> weakNavigation = navWebViewDelegate_;
    engineWebView_->setBridgeMessageHandler(
        kNudgeMessageHandlerName, [weakNavigation](const std::string& text, const std::optional<Url>& documentURL) {
          // The text is the batch of calls ("" asks the host to fetch them).
          if (auto navigation = weakNavigation.lock()) navigation->didReceiveNudgeMessage(text, documentURL);
        });
    engineWebView_->setByteBatchHandler(
        [weakNavigation](ByteBatch batch) {
          if (auto navigation = weakNavigation.lock()) navigation->didReceiveByteBatch(std::move(batch));
        },
        kMaxByteArgumentBytes);
  }
  // Without a command delegate or settings, the view keeps whatever values it was created with.
  if (auto delegate = commandDelegate()) {
    if (auto settings = delegate->settings()) updateSettings(*settings);
  }
}

// Preferences, in the order they are applied:
//   "EnableViewportScale"               boolean, false  -> setScalesPageToFit
//   "AllowInlineMediaPlayback"          boolean, false  -> setAllowsInlineMediaPlayback
//   "MediaPlaybackRequiresUserAction"   boolean, true   -> setMediaPlaybackRequiresUserAction
//   "MediaPlaybackAllowsAirPlay"        boolean, true   -> setMediaPlaybackAllowsAirPlay
//   "KeyboardDisplayRequiresUserAction" boolean, true   -> setKeyboardDisplayRequiresUserAction
//   "SuppressesIncrementalRendering"    boolean, false  -> setSuppressesIncrementalRendering
//   "GapBetweenPages"                   number, 0       -> setGapBetweenPages
//   "PageLength"                        number, 0       -> setPageLength
//   "DisallowOverscroll"                boolean, false  -> when true, the scroll view stops bouncing
//   "UIWebViewDecelerationSpeed"        text            -> unless exactly "fast", the normal rate
//   "PaginationBreakingMode"            page|column     -> its position (0, 1)
//   "PaginationMode"                    unpaginated|lefttoright|toptobottom|bottomtotop|righttoleft -> 0..4
void PLMUIWebViewEngine::updateSettings(const PLMSettings& settings) {
  WebView* view = engineWebView_.get();
  if (!view) return;
  view->setScalesPageToFit(pelmoraBoolSettingForKey(settings, "EnableViewportScale", false));
  view->setAllowsInlineMediaPlayback(pelmoraBoolSettingForKey(settings, "AllowInlineMediaPlayback", false));
  view->setMediaPlaybackRequiresUserAction(pelmoraBoolSettingForKey(settings, "MediaPlaybackRequiresUserAction", true));
  view->setMediaPlaybackAllowsAirPlay(pelmoraBoolSettingForKey(settings, "MediaPlaybackAllowsAirPlay", true));
  view->setKeyboardDisplayRequiresUserAction(
      pelmoraBoolSettingForKey(settings, "KeyboardDisplayRequiresUserAction", true));
  view->setSuppressesIncrementalRendering(pelmoraBoolSettingForKey(settings, "SuppressesIncrementalRendering", false));
  view->setGapBetweenPages(pelmoraFloatSettingForKey(settings, "GapBetweenPages", 0));
  view->setPageLength(pelmoraFloatSettingForKey(settings, "PageLength", 0));

  // Works in one direction: true turns bouncing off, while false or a missing value leaves the
  // scroll view as it is.
  if (pelmoraBoolSettingForKey(settings, "DisallowOverscroll", false)) view->setScrollViewBounces(false);

  const std::optional<Json> deceleration = pelmoraSettingForKey(settings, "UIWebViewDecelerationSpeed");
  // Unlike the pagination words, this one is compared with its case intact, so "Fast" gets the
  // normal rate. With "fast" the rate is not touched at all.
  const bool fast = deceleration && deceleration->is_string() && deceleration->get<std::string>() == "fast";
  if (!fast) view->setScrollViewDecelerationRate(kPLMScrollViewDecelerationRateNormal);

  view->setPaginationBreakingMode(positionInList(settings, "PaginationBreakingMode", kPaginationBreakingModes));
  view->setPaginationMode(positionInList(settings, "PaginationMode", kPaginationModes));
}

void PLMUIWebViewEngine::updateWithInfo(const Json& info) {
  if (!info.is_object()) return;
  auto found = info.find(kPLMWebViewEngineWebViewPreferences);
  if (found == info.end() || !found->is_object()) return;
  // The settings start empty and hold just what the caller sent; the host's own settings are not
  // merged in. Names left out therefore fall back to their defaults: sending {"PageLength": 200}
  // alone also sets the page gap to 0 and viewport scaling to false.
  PLMSettings settings;
  for (const auto& [name, value] : found->items()) setPelmoraSetting(settings, value, name);
  updateSettings(settings);
}

void PLMUIWebViewEngine::applyRegisteredUserAgent() {
  if (!engineWebView_ || !platform_.userDefaults) return;
  // The default is read again for each load, so a changed value takes effect at the next one. When
  // it is absent, the user agent set earlier stays.
  if (auto userAgent = platform_.userDefaults->stringForKey("UserAgent")) engineWebView_->setCustomUserAgent(*userAgent);
}

void PLMUIWebViewEngine::loadRequest(const PLMURLRequest& request) {
  if (!engineWebView_) return;
  applyRegisteredUserAgent();
  engineWebView_->loadRequest(request);
}

void PLMUIWebViewEngine::loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) {
  if (!engineWebView_) return;
  applyRegisteredUserAgent();
  engineWebView_->loadHTMLString(html, baseURL);
}

std::optional<Url> PLMUIWebViewEngine::URL() const {
  return engineWebView_ ? engineWebView_->currentURL() : std::nullopt;
}

std::optional<Url> PLMUIWebViewEngine::documentURL() const {
  return engineWebView_ ? engineWebView_->documentURL() : std::nullopt;
}

void PLMUIWebViewEngine::evaluateJavaScript(const std::string& script, EvaluateCompletion completion) {
  if (!engineWebView_) {
    if (completion) completion(std::nullopt, std::string("The engine has no web view."));
    return;
  }
  // Tickets start at 0, as does nextTicketToDeliver_, and rise by one per evaluation. Each ticket
  // must come back through finishEvaluation, because a gap would hold back all later completions.
  const std::uint64_t ticket = nextEvaluationTicket_++;
  std::weak_ptr<PLMUIWebViewEngine> weakSelf = weak_from_this();
  engineWebView_->evaluateJavaScript(
      script, [weakSelf, ticket, completion = std::move(completion)](const std::optional<std::string>& value,
                                                                     const std::optional<WebViewError>& error) mutable {
        auto self = weakSelf.lock();
        // An answer that comes after the engine has gone is discarded, and its completion never
        // runs.
        if (!self) return;
        FinishedEvaluation finished{std::move(completion), value, std::nullopt};
        // An empty description is replaced by "error", so the completion gets a non-empty text for
        // a failure.
        if (error) finished.error = error->localizedDescription.empty() ? std::string("error") : error->localizedDescription;
        self->finishEvaluation(ticket, std::move(finished));
      });
}

void PLMUIWebViewEngine::finishEvaluation(std::uint64_t ticket, FinishedEvaluation finished) {
  // A completion may let the last owner of the engine go; the engine lives until the loop ends.
  const std::shared_ptr<PLMUIWebViewEngine> keepAlive = weak_from_this().lock();
  // Stored even when the completion is empty, since later tickets wait for this one. If tickets 0,
  // 1 and 2 are answered in the order 2, 0, 1, then 2 waits, 0 is delivered at once, and the
  // arrival of 1 releases 1 and then 2.
  finishedEvaluations_.emplace(ticket, std::move(finished));
  // Deliver every evaluation whose predecessors have all been delivered. The ticket moves on
  // before a completion runs, so one that evaluates again (or whose web view answers inside
  // it) keeps the order.
  for (auto next = finishedEvaluations_.find(nextTicketToDeliver_); next != finishedEvaluations_.end();
       next = finishedEvaluations_.find(nextTicketToDeliver_)) {
    // The entry is moved out and erased before its completion runs, because that completion may
    // re-enter this function and change the map. For the same reason the loop looks the next
    // ticket up afresh instead of advancing an iterator.
    FinishedEvaluation ready = std::move(next->second);
    finishedEvaluations_.erase(next);
    ++nextTicketToDeliver_;
    if (ready.completion) ready.completion(ready.value, ready.error);
  }
}

}  // namespace pelmora
