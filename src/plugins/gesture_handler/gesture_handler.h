#pragma once
// The long-press suppression service: when the app asks for it, a long-press recognizer of
// its own on the web view's content view takes every long press on the page, so that the web
// view shows no magnifier, no context menu and no selection for it; the press is only logged.
//
// Preferences (a preference counts when present and its boolean reading is true):
//   "SuppressesLongPressGesture"  apply the fix at all
//   "Suppresses3DTouchGesture"    shorten the minimum press duration (only with the first)
//
// The recognizer: minimum press duration 0.45 s (0.05 s with the second preference), both
// held in single precision as given; allowable movement 100 points. It goes onto the first
// subview of the web view's first scroll-view subview (platform/view_tree.h). It is applied
// once, when the plugin is created, and stays for the web view's lifetime.

#include "platform/view_tree.h"
#include "pelmora/plugin.h"

#include <memory>

namespace pelmora {

class PLMGestureHandler : public PLMPlugin {
 public:
  static constexpr float kMinimumPressDuration = 0.45f;
  static constexpr float kShortMinimumPressDuration = 0.05f;
  static constexpr double kAllowableMovement = 100;

  explicit PLMGestureHandler(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void pluginInitialize() override;
  void applyLongPressFix();
  void handleLongPressGestures(LongPressGestureRecognizer& recognizer);

  const std::shared_ptr<LongPressGestureRecognizer>& lpgr() const { return lpgr_; }
  void setLpgr(std::shared_ptr<LongPressGestureRecognizer> recognizer) { lpgr_ = std::move(recognizer); }

 private:
  std::shared_ptr<LongPressGestureRecognizer> lpgr_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);  // the recognizer's weak hold on this plugin
};

}  // namespace pelmora
