/*
 * Starts the host by creating its view controller and loading its view, and passes opened URLs on
 * as notifications.
 */
#include "host/app_delegate.h"

#include "pelmora/notification_center.h"

namespace pelmora {

PLMAppDelegate::PLMAppDelegate(const Platform& platform, PLMViewController::Options options)
    : platform_(platform), options_(std::move(options)) {}

bool PLMAppDelegate::applicationDidFinishLaunching() {
  if (!viewController_) viewController_ = PLMViewController::create(platform_, options_);
  if (viewController_->fatalError()) return false;
  viewController_->viewDidLoad();
  return !viewController_->fatalError();
}

bool PLMAppDelegate::applicationOpenURL(const std::optional<Url>& url) {
  if (!url) return false;
  NotificationCenter::defaultCenter().post(kPLMPluginHandleOpenURLNotification, this, *url);
  return true;
}

bool AppDelegate::applicationDidFinishLaunching() {
  // Must come before the base call, which creates a plain controller only while this pointer is
  // empty and then loads the view.
  viewController_ = MainViewController::create(platform_, options_);
  return PLMAppDelegate::applicationDidFinishLaunching();
}

}  // namespace pelmora
