/*
 * Answers the page's question about its device with one dictionary of platform values, built in a
 * background task. getDeviceInfo queues the work, deviceProperties gathers the values there, and
 * uniqueAppInstanceIdentifier finds or creates the lasting identifier under a lock. Platform
 * services are fetched through the command delegate at the time of use, and a missing one yields a
 * fallback value.
 */
#include "plugins/device/device.h"

#include "pelmora/command_delegate.h"
#include "pelmora/plugin_result.h"
#include "platform/device_info.h"
#include "base/log.h"
#include "platform/platform.h"
#include "platform/user_defaults.h"

#include <array>
#include <cstdint>
#include <random>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMDevice);

namespace {

constexpr char kUnknown[] = "unknown";

}  // namespace

std::string makeRandomUUID() {
  std::random_device source;
  std::array<std::uint8_t, 16> bytes{};
  // Four 32-bit draws fill the 16 bytes, lowest byte first: the word 0x11223344 is laid down as 44
  // 33 22 11.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // The high half of byte 6 must be 4, the version, and the top two bits of byte 8 must be binary
  // 10, the variant. So 0xB7 in byte 6 becomes 0x47, and 0xE5 in byte 8 becomes 0xA5.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

PLMDevice::PLMDevice(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("getDeviceInfo", &PLMDevice::getDeviceInfo);
}

const DeviceInfo* PLMDevice::deviceInfo() const {
  auto delegate = commandDelegate();
  return delegate ? delegate->platform().deviceInfo : nullptr;
}

UserDefaults* PLMDevice::userDefaults() const {
  auto delegate = commandDelegate();
  return delegate ? delegate->platform().userDefaults : nullptr;
}

void PLMDevice::getDeviceInfo(const PLMInvokedUrlCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // The first answer reads the system (firmware, device tree, CPU flags) and may write the user
  // defaults: tens of milliseconds that the main thread must not wait for.
  std::weak_ptr<PLMDevice> weakSelf = weak_from_this();
  // The weak reference lets the plugin go while the task waits; if it or its delegate is gone by
  // then, nothing is sent. The callback identifier is copied because the command may not outlive
  // this call.
  delegate->runInBackground([weakSelf, callbackId = command.callbackId()] {
    auto self = weakSelf.lock();
    auto delegate = self ? self->commandDelegate() : nullptr;
    if (!delegate) return;
    delegate->sendPluginResult(
        PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, self->deviceProperties()),
        callbackId);
  });
}

Json PLMDevice::deviceProperties() {
  const DeviceInfo* device = deviceInfo();
  Json properties = Json::object();
  properties["manufacturer"] = device ? device->manufacturer() : kUnknown;
  properties["model"] = device ? device->modelVersion() : kUnknown;
  properties["platform"] = device ? device->systemName() : kUnknown;
  properties["version"] = device ? device->systemVersion() : kUnknown;
  properties["uuid"] = uniqueAppInstanceIdentifier(device);
  properties["pelmora"] = pelmoraVersion();
  properties["isVirtual"] = isVirtual();
  return properties;
}

std::string PLMDevice::uniqueAppInstanceIdentifier(const DeviceInfo* device) {
  // Two first calls at once must not make and store two identifiers.
  std::lock_guard guard(identifierLock_);
  UserDefaults* defaults = userDefaults();
  if (defaults) {
    if (auto stored = defaults->stringForKey(kUUIDKey)) return *stored;
  }
  // An identifier that could not be stored earlier is answered again, since a new random one would
  // differ.
  if (unstoredIdentifier_) return *unstoredIdentifier_;

  std::optional<std::string> identifier = device ? device->identifierForVendor() : std::nullopt;
  // Without a vendor identifier a random one is made; once stored it is just as stable.
  if (!identifier) identifier = makeRandomUUID();

  if (!defaults || !defaults->setObject(*identifier, kUUIDKey)) {
    if (defaults) logf("Could not store the application-instance identifier under \"{}\".", kUUIDKey);
    unstoredIdentifier_ = identifier;
    return *identifier;
  }
  // The value is already set here, so a failed synchronize leaves unstoredIdentifier_ empty and
  // later calls rely on stringForKey finding it.
  if (!defaults->synchronize()) {
    logLine("Could not write the user defaults; the application-instance identifier is kept in memory for now.");
  }
  return *identifier;
}

std::string PLMDevice::pelmoraVersion() { return fmt::format("{}.{}.{}", 4, 0, 1); }

bool PLMDevice::isVirtual() const {
  const DeviceInfo* device = deviceInfo();
  return device && device->isVirtual();
}

}  // namespace pelmora
