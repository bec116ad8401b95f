#pragma once
// The "NetworkStatus" service: how the device is connected.
//
//   getConnectionInfo []  answers OK with the connection type text at once and keeps the
//                         callback: every later change of the type is sent to the callback
//                         of the last getConnectionInfo.
//
// Types: "none", "wifi", "2g", "3g", "4g", "cellular", "unknown". The type is derived from
// the reachability of the internet in general, watched through a PLMReachability whose
// notifier runs while the application is in the foreground. "unknown" is the answer of a
// host that has no reachability service (or whose platform cannot watch the internet).
//
// Main thread only.

#include "pelmora/notification_center.h"
#include "pelmora/plugin.h"
#include "plugins/network_information/reachability.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora {

class PLMConnection : public PLMPlugin {
 public:
  explicit PLMConnection(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);
  ~PLMConnection() override;

  // Sets up the watch; sends nothing.
  void pluginInitialize() override;
  // Stops the watch and its observations, then clears the host links.
  void dispose() override;

  void getConnectionInfo(const PLMInvokedUrlCommand& command);
  // Sends `connectionType` with keep-callback set to the remembered callback identifier.
  void sendPluginResult();

  std::string w3cConnectionTypeFor(const PLMReachability& reachability) const;
  // Handler of reachability notifications: acts only on ones whose object is a PLMReachability.
  void updateConnectionType(const PLMNotification& notification);
  // With a reachability: answers only when its type differs from `connectionType`, which it
  // then becomes. Without one: answers the type unchanged.
  void updateReachability(const std::shared_ptr<PLMReachability>& reachability);

  void onPause();
  void onResume();

  std::string connectionType() const;
  void setConnectionType(std::string type);
  std::shared_ptr<PLMReachability> internetReach() const { return internetReach_; }
  const std::optional<std::string>& callbackId() const { return callbackId_; }

 private:
  void stopObserving();

  mutable std::mutex typeLock_;
  std::string connectionType_ = "none";
  std::shared_ptr<PLMReachability> internetReach_;
  std::optional<std::string> callbackId_;
  Reachability* reachabilityService_ = nullptr;
};

// The connection type for a reachability status (0, 1 or 2; anything else is "unknown").
// For the wide-area status the connection-required bit decides first, then the radio access
// technology of `radio` (no radio service, or one that cannot tell: "cellular").
std::string connectionTypeForStatus(int status, bool connectionRequired, const Reachability* radio);

// "2g", "3g", "4g" for the radio access technologies of those generations; "cellular" for
// any other, including none.
std::string connectionTypeForRadioAccessTechnology(const std::optional<std::string>& technology);

}  // namespace pelmora
