#pragma once
// DeviceInfo read from the files a Linux system keeps about itself, under a root folder
// ("/" for the running system; tests point it at a tree of their own):
//
//   maker and model    DMI (sys/class/dmi/id: sys_vendor, product_name, board_vendor,
//                      board_name), else the device tree of phones and boards
//                      (proc/device-tree or sys/firmware/devicetree/base: model, compatible),
//                      else "unknown" and the machine architecture (proc/sys/kernel/arch,
//                      uname for the running system). Firmware placeholders such as
//                      "To Be Filled By O.E.M." count as absent.
//   system version     VERSION_ID of etc/os-release (usr/lib/os-release when that is
//                      missing), else the kernel release (proc/sys/kernel/osrelease), else
//                      "unknown".
//   virtual            the "hypervisor" CPU flag (proc/cpuinfo), hypervisor names in DMI,
//                      sys/hypervisor/type, a device-tree hypervisor node or a "linux,dummy-virt"
//                      board, a WSL kernel. A container is not virtual: it runs on its
//                      host's kernel and hardware.
//   vendor identifier  derived from the machine id (etc/machine-id, else
//                      var/lib/dbus/machine-id) and the bundle identifier, as systemd derives
//                      application-specific ids: HMAC-SHA256 keyed by the 16 machine-id bytes
//                      over the bundle identifier, the first 16 bytes made a version-4 UUID.
//                      The machine id itself never leaves this class; without a valid one
//                      there is no vendor identifier.
//
// Everything is read once, on the first call. Unreadable files count as absent.

#include "platform/device_info.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

class LinuxDeviceInfo final : public DeviceInfo {
 public:
  struct Options {
    std::string root = "/";        // the folder the system's files are read under
    std::string bundleIdentifier;  // the application the vendor identifier is made for
  };

  explicit LinuxDeviceInfo(Options options);

  std::string manufacturer() const override;
  std::string modelVersion() const override;
  std::string systemName() const override { return "Linux"; }
  std::string systemVersion() const override;
  std::optional<std::string> identifierForVendor() const override;
  bool isVirtual() const override;

 private:
  struct Facts {
    std::string manufacturer;
    std::string model;
    std::string version;
    std::optional<std::string> vendorIdentifier;
    bool isVirtual = false;
  };
  const Facts& facts() const;
  Facts readFacts() const;

  Options options_;
  mutable std::once_flag once_;
  mutable Facts facts_;
};

// The assignments of an os-release file (KEY=value lines; values may be quoted with " or '
// and use backslash escapes inside double quotes). Comments, blank and malformed lines are
// skipped.
std::map<std::string, std::string> parseOsRelease(std::string_view text);

// The 16 bytes of a machine id text (32 hexadecimal digits, surrounding white space allowed);
// none for anything else, including the all-zero id and "uninitialized".
std::optional<std::string> parseMachineId(std::string_view text);

// The application-specific UUID for a machine id (16 bytes) and a bundle identifier.
std::string applicationSpecificIdentifier(std::string_view machineIdBytes, std::string_view bundleIdentifier);

// True when a firmware text is a placeholder rather than a real name ("To Be Filled By
// O.E.M.", "Default string", "System manufacturer", ...), or empty.
bool isFirmwarePlaceholder(std::string_view text);

}  // namespace pelmora
