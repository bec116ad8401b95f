#pragma once
// The "Device" service: tells the page what it runs on, in one dictionary.
//
//   getDeviceInfo []  answers OK (without keep-callback), from the background queue, with
//     "manufacturer"  the device's maker, as the platform reports it
//     "model"         the hardware model
//     "platform"      the operating system's name
//     "version"       the operating system's version
//     "uuid"          the application-instance identifier (below)
//     "pelmora"       the framework version text, "4.0.1"
//     "isVirtual"     true on a virtual machine or an emulator
//
// The application-instance identifier is kept under "PLMUUID" in the user defaults: the
// first call stores the device's vendor identifier there (or, when the platform has none, a
// random UUID made once) and every later call answers the stored text unchanged.

#include "pelmora/json.h"
#include "pelmora/plugin.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pelmora {

class DeviceInfo;
class UserDefaults;

class PLMDevice : public PLMPlugin, public std::enable_shared_from_this<PLMDevice> {
 public:
  static constexpr char kUUIDKey[] = "PLMUUID";

  explicit PLMDevice(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void getDeviceInfo(const PLMInvokedUrlCommand& command);

  // The answer dictionary.
  Json deviceProperties();

  // The stored identifier, created from `device`'s vendor identifier on first use.
  std::string uniqueAppInstanceIdentifier(const DeviceInfo* device);

  // "4.0.1".
  static std::string pelmoraVersion();

  bool isVirtual() const;

 private:
  const DeviceInfo* deviceInfo() const;
  UserDefaults* userDefaults() const;

  // The identifier answered when the host has no user defaults to keep it in (or they refuse
  // it): made once per plugin, so the page sees one value for the life of the process.
  std::optional<std::string> unstoredIdentifier_;  // guarded by identifierLock_
  std::mutex identifierLock_;
};

// A random (version 4) UUID in canonical upper-case text.
std::string makeRandomUUID();

}  // namespace pelmora
