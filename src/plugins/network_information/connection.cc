/*
 * Turns the platform's reachability status and radio technology into one short text and sends it
 * to a remembered callback. pluginInitialize works out the first text, then registers observers. A
 * notification that carries a PLMReachability passes through updateConnectionType to
 * updateReachability, which stores and sends the text only when it differs from the stored one.
 * getConnectionInfo supplies the callback identifier those later results use. The notifier stops
 * in the background, and the return to the foreground compares again, so a change missed meanwhile
 * is still reported.
 */
#include "plugins/network_information/connection.h"

#include "pelmora/command_delegate.h"
#include "pelmora/plugin_result.h"
#include "platform/platform.h"
#include "platform/run_loop.h"

#include <array>
#include <string_view>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMConnection);

// Names are compared whole, so a technology that is neither in the two tables nor LTE, such as a
// newer radio generation, ends as "cellular".
std::string connectionTypeForRadioAccessTechnology(const std::optional<std::string>& technology) {
  if (!technology) return "cellular";
  static constexpr std::array<std::string_view, 2> k2G{CTRadioAccessTechnologyGPRS, CTRadioAccessTechnologyEdge};
  static constexpr std::array<std::string_view, 8> k3G{
      CTRadioAccessTechnologyWCDMA,         CTRadioAccessTechnologyHSDPA,         CTRadioAccessTechnologyHSUPA,
      CTRadioAccessTechnologyCDMA1x,        CTRadioAccessTechnologyCDMAEVDORev0, CTRadioAccessTechnologyCDMAEVDORevA,
      CTRadioAccessTechnologyCDMAEVDORevB, CTRadioAccessTechnologyeHRPD};
  for (std::string_view name : k2G) {
    if (*technology == name) return "2g";
  }
  for (std::string_view name : k3G) {
    if (*technology == name) return "3g";
  }
  if (*technology == CTRadioAccessTechnologyLTE) return "4g";
  return "cellular";
}

std::string connectionTypeForStatus(int status, bool connectionRequired, const Reachability* radio) {
  switch (status) {
    case ReachableViaWiFi:
      return "wifi";
    case ReachableViaEthernet:
      return "ethernet";
    case NotReachable:
      return "none";
    case ReachableViaWWAN:
      // A wide-area link that still has to be brought up counts as offline: status 1 with the bit
      // set gives "none" even when the radio would report LTE.
      if (connectionRequired) return "none";
      // A platform that cannot tell the radio technology knows the link only as cellular.
      if (radio == nullptr || !radio->supportsRadioAccessTechnology()) return "cellular";
      return connectionTypeForRadioAccessTechnology(radio->currentRadioAccessTechnology());
    default:
      return "unknown";
  }
}

PLMConnection::PLMConnection(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("getConnectionInfo", &PLMConnection::getConnectionInfo);
}

// The observers capture a plain this pointer, so they must be gone before the object is, even if
// dispose was never called.
PLMConnection::~PLMConnection() { stopObserving(); }

std::string PLMConnection::connectionType() const {
  std::lock_guard guard(typeLock_);
  return connectionType_;
}

// The lock covers one read or one write. The compare and store in updateReachability take it
// separately, so they rely on running on one thread.
void PLMConnection::setConnectionType(std::string type) {
  std::lock_guard guard(typeLock_);
  connectionType_ = std::move(type);
}

void PLMConnection::pluginInitialize() {
  setConnectionType("none");
  auto delegate = commandDelegate();
  const Platform* platform = delegate ? &delegate->platform() : nullptr;
  reachabilityService_ = platform ? platform->reachability : nullptr;
  if (reachabilityService_ != nullptr && platform->runLoop != nullptr) {
    internetReach_ = PLMReachability::reachabilityForInternetConnection(*reachabilityService_, *platform->runLoop);
  }
  if (internetReach_) {
    // The type is stored before the notifier starts, so a first callback that reports the same
    // state compares equal and sends nothing.
    setConnectionType(w3cConnectionTypeFor(*internetReach_));
    internetReach_->startNotifier();
  } else {
    // Nothing to watch: the page is told that the type cannot be known, not that it is offline.
    setConnectionType("unknown");
  }

  auto& center = NotificationCenter::defaultCenter();
  auto update = [this](const PLMNotification& notification) { updateConnectionType(notification); };
  center.addObserver(this, kNetworkReachabilityChangedNotification, nullptr, update);
  center.addObserver(this, kRadioAccessTechnologyDidChangeNotification, nullptr, update);
  center.addObserver(this, kApplicationDidEnterBackgroundNotification, nullptr,
                     [this](const PLMNotification&) { onPause(); });
  center.addObserver(this, kApplicationWillEnterForegroundNotification, nullptr,
                     [this](const PLMNotification&) { onResume(); });
}

void PLMConnection::stopObserving() {
  auto& center = NotificationCenter::defaultCenter();
  for (const char* name : {kNetworkReachabilityChangedNotification, kRadioAccessTechnologyDidChangeNotification,
                           kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification}) {
    center.removeObserver(this, name);
  }
  if (internetReach_) internetReach_->stopNotifier();
}

void PLMConnection::dispose() {
  // Observers go first, so that no notification arrives after the base class has cleared the host
  // links.
  stopObserving();
  PLMPlugin::dispose();
}

void PLMConnection::getConnectionInfo(const PLMInvokedUrlCommand& command) {
  callbackId_ = command.callbackId();
  sendPluginResult();
}

void PLMConnection::sendPluginResult() {
  auto delegate = commandDelegate();
  if (!delegate) return;
  PLMPluginResult result = PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, connectionType());
  // Later changes are sent under the same identifier, so this result must not end the callback. A
  // change before the first getConnectionInfo goes out with an empty identifier.
  result.setKeepCallbackAsBool(true);
  delegate->sendPluginResult(result, callbackId_);
}

std::string PLMConnection::w3cConnectionTypeFor(const PLMReachability& reachability) const {
  const int status = reachability.currentReachabilityStatus();
  // The connection-required bit matters only for the wide-area status; it is read only then.
  const bool required = status == ReachableViaWWAN && reachability.connectionRequired();
  return connectionTypeForStatus(status, required, reachabilityService_);
}

void PLMConnection::updateConnectionType(const PLMNotification& notification) {
  const auto* reachability = std::any_cast<std::shared_ptr<PLMReachability>>(&notification.object);
  // The pointer form of any_cast gives null for another type instead of throwing. An empty
  // shared_ptr must stop here too, because updateReachability answers null by sending
  // unconditionally.
  if (reachability == nullptr || !*reachability) return;
  updateReachability(*reachability);
}

void PLMConnection::updateReachability(const std::shared_ptr<PLMReachability>& reachability) {
  if (reachability) {
    std::string type = w3cConnectionTypeFor(*reachability);
    // With "wifi" stored, a flag change that still maps to "wifi" ends here, while a lost link
    // stores "none" first, since sendPluginResult reads the stored text.
    if (type == connectionType()) return;
    setConnectionType(std::move(type));
  }
  sendPluginResult();
}

void PLMConnection::onPause() {
  if (internetReach_) internetReach_->stopNotifier();
}

void PLMConnection::onResume() {
  if (!internetReach_) return;
  // Starting before the status is read leaves no gap between the two in which a change could go
  // unnoticed.
  internetReach_->startNotifier();
  updateReachability(internetReach_);
}

}  // namespace pelmora
