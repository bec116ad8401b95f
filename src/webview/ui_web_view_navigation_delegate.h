#pragma once
// The navigation policy of the engine's web view and what follows page loads.
//
// Deciding a navigation (any frame):
//   1. "vuro" (the page's signal that calls are waiting): fetch and run the queued calls,
//      refuse the navigation; the page stays where it is.
//   2. Ask every registered plugin that offers shouldOverrideLoadWithRequest, in registry
//      order: one refusal refuses; when some answered and none refused, the load is allowed.
//   3. Nobody answered: file URLs load; any other URL is refused and posted as
//      "PLMPluginHandleOpenURLNotification" with the URL as object.
//
// Page loads, as the page-load tracker reports them (one per top-level load):
//   start   -> "Resetting plugins due to page load." and "PLMPluginResetNotification";
//   finish  -> "Finished load of: <url>", user-agent lock released, activity indicator hidden,
//              "PLMPageDidLoadNotification";
//   failure -> user-agent lock released, "Failed to load webpage with error: <text>", and the
//              host's error page ("ErrorUrl") with the text in its "error" query parameter.
//
// The fast nudge (a script message to "pelmoraNudge") fetches like step 1. Main thread only.
// Holds the engine weakly and reaches the host through it.

#include "platform/web_view.h"

#include <memory>

namespace pelmora {

class PLMUIWebViewEngine;

class PLMUIWebViewNavigationDelegate final : public WebViewDelegate {
 public:
  // initWithEnginePlugin:.
  explicit PLMUIWebViewNavigationDelegate(std::weak_ptr<PLMUIWebViewEngine> enginePlugin);

  bool webViewShouldStartLoadWithRequestNavigationType(WebView& webView, const PLMURLRequest& request,
                                                       int navigationType) override;
  void webViewDidStartLoad(WebView& webView) override;
  void webViewDidFinishLoad(WebView& webView) override;
  void webViewDidFailLoadWithError(WebView& webView, const WebViewError& error) override;

  // True for the URLs that load when no plugin has a say: file URLs, and the dev server's pages
  // under `pelmora dev --url`.
  bool defaultResourcePolicyForURL(const Url& url) const;

  // The page posted the nudge message: run the calls it carries, or, when it carries none
  // (an empty body), fetch and run the page's queued calls.
  // A nudge message from the document at `documentURL` (none: unknown); its calls run only
  // when that is one of the app's own pages.
  void didReceiveNudgeMessage(const std::string& body, const std::optional<Url>& documentURL);
  // Calls that the page's byte channel sent with their byte buffers (platform/web_view.h
  // ByteBatch). They run only when both the sending document and the document the view shows
  // now are the app's own pages, the same check as for the relay's calls.
  void didReceiveByteBatch(ByteBatch batch);

  std::shared_ptr<PLMUIWebViewEngine> enginePlugin() const { return enginePlugin_.lock(); }

 private:
  void fetchAndExecutePendingCommands();

  std::weak_ptr<PLMUIWebViewEngine> enginePlugin_;
};

}  // namespace pelmora
