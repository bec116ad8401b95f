/*
 * Puts a long-press recognizer on the web view's content view at plugin initialization, if the
 * settings ask for it. The recognizer is built first and the view tree is then searched for the
 * place to attach it, so the web view's subviews must exist by that time. Each press comes back to
 * the plugin, which only logs it.
 */
#include "plugins/gesture_handler/gesture_handler.h"

#include "base/log.h"
#include "pelmora/command_delegate.h"
#include "pelmora/preferences.h"
#include "platform/web_view.h"

#include <algorithm>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMGestureHandler);

PLMGestureHandler::PLMGestureHandler(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {}

void PLMGestureHandler::pluginInitialize() { applyLongPressFix(); }

void PLMGestureHandler::applyLongPressFix() {
  auto delegate = commandDelegate();
  std::shared_ptr<PLMSettings> settings = delegate ? delegate->settings() : nullptr;
  if (!settings || !pelmoraBoolSettingForKey(*settings, "SuppressesLongPressGesture", false)) return;

  // The recognizer holds its target weakly, as a target-action pair would: it lives on the
  // view, which may outlast the plugin.
  std::weak_ptr<int> alive = lifetime_;
  // The callback captures a raw this, which the weak token guards: once lifetime_ is gone with the
  // plugin, lock() gives null and the press is ignored.
  lpgr_ = std::make_shared<LongPressGestureRecognizer>([this, alive](LongPressGestureRecognizer& recognizer) {
    if (alive.lock()) handleLongPressGestures(recognizer);
  });
  lpgr_->setMinimumPressDuration(kMinimumPressDuration);
  lpgr_->setAllowableMovement(kAllowableMovement);
  if (pelmoraBoolSettingForKey(*settings, "Suppresses3DTouchGesture", false)) {
    lpgr_->setMinimumPressDuration(kShortMinimumPressDuration);
  }

  // lpgr_ is already set here, so after any of the early returns below it is non-null although no
  // view has it.
  WebView* view = webView();
  const std::vector<std::shared_ptr<PlatformView>> subviews = view ? view->subviews() : std::vector<std::shared_ptr<PlatformView>>{};
  if (subviews.empty()) {
    logLine("No webview subviews found, not applying the longpress fix.");
    return;
  }
  auto scrollView = std::find_if(subviews.begin(), subviews.end(),
                                 [](const std::shared_ptr<PlatformView>& subview) { return subview && subview->isScrollView(); });
  if (scrollView == subviews.end()) return;
  const std::vector<std::shared_ptr<PlatformView>> content = (*scrollView)->subviews();
  if (content.empty() || !content.front()) return;
  content.front()->addGestureRecognizer(lpgr_);
}

void PLMGestureHandler::handleLongPressGestures(LongPressGestureRecognizer& recognizer) {
  // Began comes once per press, so later states of the same press add no log lines. The address
  // check ignores a recognizer that setLpgr has since replaced.
  if (&recognizer == lpgr_.get() && recognizer.state() == GestureRecognizerState::Began) {
    logLine("Ignoring a longpress in order to suppress the magnifying glass.");
  }
}

}  // namespace pelmora
