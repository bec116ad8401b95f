#include "webview/ui_web_view_navigation_delegate.h"

#include "bridge/bridge_strings.h"
#include "bridge/command_delegate_impl.h"
#include "bridge/command_queue.h"
#include "webview/ui_web_view_engine.h"
#include "host/user_agent_util.h"
#include "host/view_controller.h"
#include "pelmora/notification_center.h"
#include "platform/application.h"
#include "base/log.h"

#include <string_view>
#include <vector>

namespace pelmora {

namespace {

// The URL's text without its query and fragment: what names the document.
std::string_view documentPart(const Url& url) {
  const std::string& text = url.absoluteString();
  const auto end = text.find_first_of("?#");
  return end == std::string::npos ? std::string_view(text) : std::string_view(text).substr(0, end);
}

}  // namespace

PLMUIWebViewNavigationDelegate::PLMUIWebViewNavigationDelegate(std::weak_ptr<PLMUIWebViewEngine> enginePlugin)
    : enginePlugin_(std::move(enginePlugin)) {}

bool PLMUIWebViewNavigationDelegate::defaultResourcePolicyForURL(const Url& url) const {
  if (url.isFileURL()) return true;
  // Under `pelmora dev --url` the dev server's pages load where the package's file pages do.
  auto engine = enginePlugin();
  auto host = engine ? engine->viewController() : nullptr;
  return host && host->isDevServerPage(url);
}

void PLMUIWebViewNavigationDelegate::fetchAndExecutePendingCommands() {
  auto engine = enginePlugin();
  auto host = engine ? engine->viewController() : nullptr;
  if (!host || !host->commandQueue()) return;
  const std::shared_ptr<PLMCommandQueue> queue = host->commandQueue();
  queue->fetchCommandsFromJs();
  queue->executePending();
}

void PLMUIWebViewNavigationDelegate::didReceiveNudgeMessage(const std::string& body,
                                                            const std::optional<Url>& documentURL) {
  auto engine = enginePlugin();
  auto host = engine ? engine->viewController() : nullptr;
  if (!host || !host->commandQueue()) return;
  if (!host->mayUseBridge(documentURL)) {  // logged
    // The main frame's page (only its document has the relay) is told why, call by call.
    if (documentURL && engine->documentURL() == documentURL) {
      if (body.empty()) {
        fetchAndExecutePendingCommands();  // the fetched calls are refused the same way
      } else {
        host->commandQueue()->enqueueRefusedBatch(body, host->bridgeRefusalText(documentURL));
        host->commandQueue()->executePending();
      }
    }
    return;
  }
  if (body.empty()) {
    fetchAndExecutePendingCommands();
    return;
  }
  // The message carries the queued calls: run them without asking for them again.
  const std::shared_ptr<PLMCommandQueue> queue = host->commandQueue();
  queue->enqueueCommandBatch(body);
  queue->executePending();
}

void PLMUIWebViewNavigationDelegate::didReceiveByteBatch(ByteBatch batch) {
  auto engine = enginePlugin();
  auto host = engine ? engine->viewController() : nullptr;
  if (!host || !host->commandQueue()) return;
  if (!host->mayUseBridge(batch.documentURL) || !host->mayUseBridge(engine->documentURL())) {  // logged
    // A main frame's page that may not use the bridge is told why; its buffers are never read.
    if (batch.documentURL && engine->documentURL() == batch.documentURL) {
      host->commandQueue()->enqueueRefusedBatch(std::move(batch.text), host->bridgeRefusalText(batch.documentURL));
      host->commandQueue()->executePending();
    }
    return;
  }
  std::string error;
  std::optional<std::map<std::uint64_t, Bytes>> buffers = batch.readBuffers ? batch.readBuffers(error) : std::nullopt;
  if (!buffers) {
    logf("ERROR: Dropped a byte channel batch: {}.", error.empty() ? std::string("no buffers") : error);
    return;
  }
  // The results the batch's calls give while it runs go back in the message's answer, which
  // reaches the page before anything the host sends later: no evaluation for them.
  struct AnswerDuringPass {
    std::shared_ptr<PLMCommandDelegateImpl> delegate;
    ~AnswerDuringPass() {
      if (delegate) delegate->setPassAnswer(nullptr);
    }
  } answering{batch.answer ? host->commandDelegate() : nullptr};
  if (answering.delegate) answering.delegate->setPassAnswer(std::move(batch.answer));
  host->commandQueue()->enqueueCommandBatch(std::move(batch.text), std::move(*buffers));
  host->commandQueue()->executePending();
}

bool PLMUIWebViewNavigationDelegate::webViewShouldStartLoadWithRequestNavigationType(WebView& webView,
                                                                                    const PLMURLRequest& request,
                                                                                    int navigationType) {
  if (request.url.scheme() == std::optional<std::string>(bridge_strings::kNudgeScheme)) {
    fetchAndExecutePendingCommands();
    return false;
  }

  auto engine = enginePlugin();
  auto host = engine ? engine->viewController() : nullptr;
  // A navigation not known to be the main frame's may load a frame (the web view often cannot
  // tell which frame a page's navigation is for).
  const bool mayLoadAFrame = !request.mainDocumentURL || !(*request.mainDocumentURL == request.url);
  if (host && mayLoadAFrame && !host->mayLoadInFrame(request.url)) return false;  // logged
  if (host) {
    // A copy: a hook may create plugins, which changes the registry.
    std::vector<std::shared_ptr<PLMPlugin>> plugins;
    plugins.reserve(host->pluginObjects().size());
    for (const auto& [className, plugin] : host->pluginObjects()) plugins.push_back(plugin);

    bool anyAnswered = false;
    for (const auto& plugin : plugins) {
      std::optional<bool> answer;
      try {
        answer = plugin->shouldOverrideLoadWithRequest(request, navigationType);
      } catch (const std::exception& error) {
        // A hook that cannot answer refuses: a load it meant to stop must not go ahead.
        logf("ERROR: Plugin '{}' threw from its navigation hook; the load of {} is refused: {}", plugin->className(),
             request.url.absoluteString().substr(0, 200), error.what());
        return false;
      } catch (...) {
        logf("ERROR: Plugin '{}' threw from its navigation hook; the load of {} is refused.", plugin->className(),
             request.url.absoluteString().substr(0, 200));
        return false;
      }
      if (!answer) continue;
      if (!*answer) return false;
      anyAnswered = true;
    }
    if (anyAnswered) return true;
  }

  if (defaultResourcePolicyForURL(request.url)) return true;
  NotificationCenter::defaultCenter().post(kPLMPluginHandleOpenURLNotification, engine ? engine->engineWebView() : nullptr,
                                           request.url);
  return false;
}

void PLMUIWebViewNavigationDelegate::webViewDidStartLoad(WebView& webView) {
  logLine("Resetting plugins due to page load.");
  auto engine = enginePlugin();
  WebView* sender = engine ? engine->engineWebView() : &webView;
  NotificationCenter::defaultCenter().post(kPLMPluginResetNotification, sender, sender);
}

void PLMUIWebViewNavigationDelegate::webViewDidFinishLoad(WebView& webView) {
  auto engine = enginePlugin();
  const std::optional<Url> url = engine ? engine->URL() : webView.currentURL();
  logf("Finished load of: {}", url ? url->absoluteString() : std::string("(null)"));
  auto host = engine ? engine->viewController() : nullptr;
  if (host) {
    PLMUserAgentUtil::releaseLock(&host->userAgentLockToken());
    if (host->platform().application) host->platform().application->setNetworkActivityIndicatorVisible(false);
  }
  WebView* sender = engine ? engine->engineWebView() : &webView;
  NotificationCenter::defaultCenter().post(kPLMPageDidLoadNotification, sender, sender);
}

void PLMUIWebViewNavigationDelegate::webViewDidFailLoadWithError(WebView& webView, const WebViewError& error) {
  auto engine = enginePlugin();
  auto host = engine ? engine->viewController() : nullptr;
  if (host) PLMUserAgentUtil::releaseLock(&host->userAgentLockToken());
  const std::string message = fmt::format("Failed to load webpage with error: {}", error.localizedDescription);
  logLine(message);
  if (!host || !engine) return;

  // A cancelled load was replaced by another navigation (or stopped): the page the user went to
  // is loading, and the error page must not take its place.
  if (error.code == kPLMWebViewErrorCancelled) return;
  std::optional<Url> errorURL = host->errorURL();
  if (!errorURL) return;
  // The error page itself failed: loading it again would fail again, for ever.
  if (error.failingURL && documentPart(*error.failingURL) == documentPart(*errorURL)) return;

  std::optional<Url> target = errorURL->resolve(fmt::format("?error={}", percentEscapeForQuery(message)));
  if (!target) return;
  logLine(target->absoluteString());
  PLMURLRequest request(*target);
  request.mainDocumentURL = *target;
  engine->loadRequest(request);
}

}  // namespace pelmora
