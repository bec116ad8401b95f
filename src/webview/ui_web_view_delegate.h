#pragma once
// The page-load tracker. A web view reports starts, finishes and failures of every frame and
// sub-load; the tracker sits between it and the wrapped delegate (the navigation delegate) and
// turns them into exactly one start and one finish, or one failure, per top-level page load.
//
// States, with the numbers that appear in its log lines:
//
//   Idle (0) --top-level request--> WaitingForLoadStart (1) --start--> WaitingForLoadFinish (2)
//   WaitingForLoadFinish --finish with loadCount 1 / failure with loadCount 1--> Idle
//   any waiting state --cancellation (-999)--> Cancelled (5) --start--> WaitingForLoadFinish
//
// `loadCount` counts the loads under way in the current page load. Unexpected event orders are
// logged and absorbed. The navigation request itself goes to the wrapped delegate first; a
// refusal there leaves the tracker alone. Main thread only.

#include "platform/web_view.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMUIWebViewDelegate final : public WebViewDelegate {
 public:
  enum State : std::int64_t {
    Idle = 0,
    WaitingForLoadStart = 1,
    WaitingForLoadFinish = 2,
    Cancelled = 5,
  };

  // The domain and code of the failure forwarded when a second top-level navigation starts
  // before the first one has.
  static constexpr char kErrorDomain[] = "PLMUIWebViewDelegate";
  static constexpr long kNavigationStartedErrorCode = 1;

  // initWithDelegate:. The wrapped delegate is held weakly.
  explicit PLMUIWebViewDelegate(std::weak_ptr<WebViewDelegate> delegate);

  bool webViewShouldStartLoadWithRequestNavigationType(WebView& webView, const PLMURLRequest& request,
                                                       int navigationType) override;
  void webViewDidStartLoad(WebView& webView) override;
  void webViewDidFinishLoad(WebView& webView) override;
  void webViewDidFailLoadWithError(WebView& webView, const WebViewError& error) override;
  // The top-level bookkeeping of a navigation request whose frame the web view learnt only when
  // its load started: the state step of a top-level request, without asking anyone again.
  void webViewDidResolveMainFrameNavigation(WebView& webView, const PLMURLRequest& request,
                                            int navigationType) override;

  // request:isEqualToRequestAfterStrippingFragments:: both URLs present and their absolute
  // texts equal up to the first "#".
  static bool request(const std::optional<Url>& request, const std::optional<Url>& isEqualToRequestAfterStrippingFragments);
  // The text of location.href in the web view ("" when it is not known).
  std::string evalForCurrentURL(const WebView& webView) const;
  // Whether a frame or sub-load may load: the schemes "mailto", "tel", "blob", "sms" and "data"
  // always may; any other request when the web view's URL loading can handle it.
  bool shouldLoadRequest(const WebView& webView, const PLMURLRequest& request) const;

  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
  std::int64_t loadCount() const { return loadCount_; }
  void setLoadCount(std::int64_t loadCount) { loadCount_ = loadCount; }
  std::int64_t state() const { return state_; }
  void setState(std::int64_t state) { state_ = state; }

 private:
  // Step 4 of a top-level navigation request: the state transition.
  void beginTopLevelNavigation(WebView& webView, const PLMURLRequest& request);

  std::weak_ptr<WebViewDelegate> delegate_;
  std::int64_t loadCount_ = -1;
  std::int64_t state_ = Idle;
};

}  // namespace pelmora
