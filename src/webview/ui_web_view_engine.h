#pragma once
// The host's web view engine: owns the platform web view, maps the host's preferences onto
// it, evaluates script for the bridge, and installs the page-load tracker with the navigation
// delegate it wraps between the web view and the host. It is a plugin itself (registered by
// the host under the engine's class name), constructed by name with a frame.
//
//   web view --events--> PLMUIWebViewDelegate (tracker) --one start/finish per page-->
//            PLMUIWebViewNavigationDelegate --> command queue, plugins, notifications, host
//
// Evaluation is asynchronous in a real web view: every completion runs on the main thread,
// on a later turn of the run loop, and completions run in the order of the evaluations,
// whatever order the web view answers in. Main thread only.

#include "webview/ui_web_view_delegate.h"
#include "webview/ui_web_view_navigation_delegate.h"
#include "pelmora/plugin.h"
#include "pelmora/preferences.h"
#include "pelmora/web_view_engine.h"
#include "platform/platform.h"
#include "platform/web_view.h"

#include <cstdint>
#include <map>
#include <memory>

namespace pelmora {

class PLMUIWebViewEngine final : public PLMPlugin,
                                 public PLMWebViewEngineProtocol,
                                 public std::enable_shared_from_this<PLMUIWebViewEngine> {
 public:
  // The script message handler of the page's fast nudge.
  static constexpr char kNudgeMessageHandlerName[] = "pelmoraNudge";

  // initWithFrame:: plain construction (no plugin subscriptions), then the web view from the
  // platform's web view factory; logs "Using UIWebView". Without a factory, or when it makes
  // no web view, the engine has no web view and its operations do nothing.
  PLMUIWebViewEngine(const PLMRect& frame, const Platform& platform);
  ~PLMUIWebViewEngine() override;

  // Creates the navigation delegate and the tracker wrapping it, makes the tracker the web
  // view's delegate, connects the nudge message and applies the host's preferences.
  void pluginInitialize() override;
  // As a plugin, the engine's web view is its own.
  WebView* webView() const override { return engineWebView_.get(); }

  // Applies the preferences (see the table in the .cc file) to the web view.
  void updateSettings(const PLMSettings& settings);

  void loadRequest(const PLMURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<Url>& baseURL) override;
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override;
  std::optional<Url> URL() const override;
  std::optional<Url> documentURL() const override;
  bool canLoadRequest(const std::optional<PLMURLRequest>& request) const override { return request.has_value(); }
  void updateWithInfo(const Json& info) override;
  WebView* engineWebView() const override { return engineWebView_.get(); }

  const std::shared_ptr<WebView>& sharedEngineWebView() const { return engineWebView_; }
  const std::shared_ptr<PLMUIWebViewDelegate>& uiWebViewDelegate() const { return uiWebViewDelegate_; }
  const std::shared_ptr<PLMUIWebViewNavigationDelegate>& navWebViewDelegate() const { return navWebViewDelegate_; }

 private:
  struct FinishedEvaluation {
    EvaluateCompletion completion;
    std::optional<std::string> value;
    std::optional<std::string> error;
  };
  // Delivers finished evaluations in call order.
  void finishEvaluation(std::uint64_t ticket, FinishedEvaluation finished);
  // The user agent the process-wide "UserAgent" default names, applied before each load.
  void applyRegisteredUserAgent();

  Platform platform_;
  std::shared_ptr<WebView> engineWebView_;
  std::shared_ptr<PLMUIWebViewDelegate> uiWebViewDelegate_;
  std::shared_ptr<PLMUIWebViewNavigationDelegate> navWebViewDelegate_;

  std::uint64_t nextEvaluationTicket_ = 0;
  std::uint64_t nextTicketToDeliver_ = 0;
  std::map<std::uint64_t, FinishedEvaluation> finishedEvaluations_;
};

}  // namespace pelmora
