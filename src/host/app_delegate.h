#pragma once
// The application delegate: creates the host view controller when the application has
// launched, forwards URLs the application is asked to open to the plugins, and answers the
// window's orientations.

#include "host/view_controller.h"

#include <memory>
#include <optional>

namespace pelmora {

class PLMAppDelegate {
 public:
  PLMAppDelegate(const Platform& platform, PLMViewController::Options options);
  virtual ~PLMAppDelegate() = default;

  // Creates a plain PLMViewController when the derived delegate made none, then loads its
  // view. False when the host stopped on a fatal configuration error.
  virtual bool applicationDidFinishLaunching();
  // Posts "PLMPluginHandleOpenURLNotification" with the URL; false (and nothing posted)
  // without one.
  bool applicationOpenURL(const std::optional<Url>& url);
  // All four orientations.
  int applicationSupportedInterfaceOrientationsForWindow() const { return 30; }
  // Drops cached responses; the web view's backend owns its cache.
  virtual void applicationDidReceiveMemoryWarning() {}

  const std::shared_ptr<PLMViewController>& viewController() const { return viewController_; }

 protected:
  Platform platform_;
  PLMViewController::Options options_;
  std::shared_ptr<PLMViewController> viewController_;
};

// The application's delegate: its host is a MainViewController.
class AppDelegate : public PLMAppDelegate {
 public:
  using PLMAppDelegate::PLMAppDelegate;
  bool applicationDidFinishLaunching() override;
};

}  // namespace pelmora
