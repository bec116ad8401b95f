/*
 * Follows the load of the main page with a state and a count of running loads, and passes load
 * events on to a wrapped delegate. An allowed top-level navigation makes it wait for a start, the
 * first start makes it wait for the finish, and the finish that finds a count of 1 returns it to
 * idle. Further starts and finishes in between, as from redirects or frames, only move the count.
 * State and count are updated before the wrapped delegate hears of an event, so a call it makes
 * back into this object meets the new state.
 */
#include "webview/ui_web_view_delegate.h"

#include "base/log.h"

#include <string_view>

namespace pelmora {

namespace {

// The result points into `text` and must not outlive it. "page.html#top" gives "page.html"; a text
// without '#' comes back whole.
std::string_view withoutFragment(const std::string& text) {
  const auto hash = text.find('#');
  return hash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(0, hash);
}

// A top-level request belongs to the main frame: its main document is the request itself.
// (Requests are values here, so "the web view's current request object itself" has no
// identity to compare; a reload of the current request carries its own URL as main document
// URL and is recognised by that.)
bool isTopLevel(const PLMURLRequest& request) {
  return request.mainDocumentURL && *request.mainDocumentURL == request.url;
}

}  // namespace

PLMUIWebViewDelegate::PLMUIWebViewDelegate(std::weak_ptr<WebViewDelegate> delegate) : delegate_(std::move(delegate)) {}

// Compares the texts before the '#', so "page#a" equals "page#b" but not "page?x#a". A missing URL
// on either side counts as different, so a first load is not taken for a fragment change.
bool PLMUIWebViewDelegate::request(const std::optional<Url>& request,
                                   const std::optional<Url>& isEqualToRequestAfterStrippingFragments) {
  if (!request || !isEqualToRequestAfterStrippingFragments) return false;
  return withoutFragment(request->absoluteString()) ==
         withoutFragment(isEqualToRequestAfterStrippingFragments->absoluteString());
}

std::string PLMUIWebViewDelegate::evalForCurrentURL(const WebView& webView) const {
  return webView.currentLocation().value_or(std::string());
}

bool PLMUIWebViewDelegate::shouldLoadRequest(const WebView& webView, const PLMURLRequest& request) const {
  if (auto scheme = request.url.schemeLowercased()) {
    // These schemes are allowed without asking the web view. The exact comparison suffices because
    // the scheme is already in lower case.
    for (const char* always : {"mailto", "tel", "blob", "sms", "data"}) {
      if (*scheme == always) return true;
    }
  }
  return webView.canHandleRequest(request);
}

// The wrapped delegate can veto a request, but its consent does not settle the matter for a frame,
// which must still pass shouldLoadRequest. Frame requests leave state and count alone.
bool PLMUIWebViewDelegate::webViewShouldStartLoadWithRequestNavigationType(WebView& webView,
                                                                          const PLMURLRequest& request,
                                                                          int navigationType) {
  if (auto wrapped = delegate()) {
    if (!wrapped->webViewShouldStartLoadWithRequestNavigationType(webView, request, navigationType)) return false;
  }

  if (!isTopLevel(request)) return shouldLoadRequest(webView, request);

  // Same page as the current request up to the fragment: a reload when location.href is the
  // requested URL itself, otherwise a fragment change, which loads nothing.
  if (PLMUIWebViewDelegate::request(request.url, webView.currentURL())) {
    // With the page at "page#a", a request for "page#b" is allowed here without tracking: no load
    // events would follow, and the state would stay waiting for a start. A request for "page#a"
    // itself is a reload and goes on to be tracked.
    if (evalForCurrentURL(webView) != request.url.absoluteString()) return true;
  }

  beginTopLevelNavigation(webView, request);
  return true;
}

// Only starts the tracking; neither the wrapped delegate nor the fragment comparison is consulted.
void PLMUIWebViewDelegate::webViewDidResolveMainFrameNavigation(WebView& webView, const PLMURLRequest& request,
                                                                int navigationType) {
  beginTopLevelNavigation(webView, request);
}

void PLMUIWebViewDelegate::beginTopLevelNavigation(WebView& webView, const PLMURLRequest& request) {
  switch (state_) {
    case Idle:
    case Cancelled:
      loadCount_ = 0;
      state_ = WaitingForLoadStart;
      break;
    case WaitingForLoadFinish:
      // A redirect, or a sub-navigation of the page being loaded.
      if (loadCount_ != 1) logf("PLMWebViewDelegate: Detected redirect when loadCount={}", loadCount_);
      // State and count stay as they are, so the finishes still due match the starts already
      // counted.
      break;
    case WaitingForLoadStart: {
      // A second navigation before the first one started.
      const std::string description = fmt::format("PLMWebViewDelegate: Navigation started when state={}", state_);
      logLine(description);
      // The newer navigation takes over the wait, so the next start is credited to it.
      loadCount_ = 0;
      state_ = WaitingForLoadStart;
      if (auto wrapped = delegate()) {
        wrapped->webViewDidFailLoadWithError(
            webView, WebViewError{kErrorDomain, kNavigationStartedErrorCode, description, request.url});
      }
      break;
    }
    default:
      break;
  }
}

void PLMUIWebViewDelegate::webViewDidStartLoad(WebView& webView) {
  switch (state_) {
    case WaitingForLoadStart:
      if (loadCount_ != 0) logf("PLMWebViewDelegate: Unexpected loadCount in didStart. count={}", loadCount_);
      state_ = WaitingForLoadFinish;
      loadCount_ = 1;
      if (auto wrapped = delegate()) wrapped->webViewDidStartLoad(webView);
      break;
    case WaitingForLoadFinish:
      ++loadCount_;
      break;
    case Cancelled:
      // A load that starts after a cancellation is taken up again without a new navigation.
      // Cancelling a single load left the count at 0, so it becomes 1 here and the next finish is
      // passed on.
      state_ = WaitingForLoadFinish;
      ++loadCount_;
      if (auto wrapped = delegate()) wrapped->webViewDidStartLoad(webView);
      break;
    case Idle:
    default:
      break;
  }
}

void PLMUIWebViewDelegate::webViewDidFinishLoad(WebView& webView) {
  switch (state_) {
    case WaitingForLoadStart:
      logLine("PLMWebViewDelegate: Unexpected didFinish while waiting for load start.");
      break;
    case WaitingForLoadFinish:
      // With two loads running, the first finish lowers the count from 2 to 1 silently; the second
      // finds 1 and is the one reported.
      if (loadCount_ == 1) {
        state_ = Idle;
        loadCount_ = 0;
        if (auto wrapped = delegate()) wrapped->webViewDidFinishLoad(webView);
      } else {
        --loadCount_;
      }
      break;
    case Idle:
    case Cancelled:
    default:
      break;
  }
}

void PLMUIWebViewDelegate::webViewDidFailLoadWithError(WebView& webView, const WebViewError& error) {
  const bool cancelled = error.code == kPLMWebViewErrorCancelled;
  switch (state_) {
    case WaitingForLoadStart:
      // Nothing has started yet, so the error is passed on either way. The difference lies in what
      // follows: a start is accepted after Cancelled but ignored in Idle.
      state_ = cancelled ? Cancelled : Idle;
      if (auto wrapped = delegate()) wrapped->webViewDidFailLoadWithError(webView, error);
      break;
    case WaitingForLoadFinish:
      if (cancelled) {
        // A cancellation is reported at once, even while other loads are still counted.
        state_ = Cancelled;
        --loadCount_;
        if (auto wrapped = delegate()) wrapped->webViewDidFailLoadWithError(webView, error);
      } else if (loadCount_ == 1) {
        state_ = Idle;
        // Idle does not read the count, and the next navigation sets it back to 0.
        loadCount_ = -1;
        if (auto wrapped = delegate()) wrapped->webViewDidFailLoadWithError(webView, error);
      } else {
        loadCount_ = -1;
      }
      break;
    // A further failure after the load has ended or been cancelled is dropped, so the wrapped
    // delegate does not hear of it twice.
    case Idle:
    case Cancelled:
    default:
      break;
  }
}

}  // namespace pelmora
