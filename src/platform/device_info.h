#pragma once
// What the device is: its maker, its hardware model, the operating system and its version,
// whether it is a virtual machine or a container, and the vendor identifier, an identifier
// of this device that is specific to the application asking for it.
//
// Every answer is read-only and stable for the life of the process; backends read the
// system once and may do so lazily on the first call. Every operation is safe from any
// thread.

#include <optional>
#include <string>

namespace pelmora {

class DeviceInfo {
 public:
  virtual ~DeviceInfo() = default;

  // The maker of the device, as the firmware names it ("LENOVO", "Pine64"); "unknown" when
  // the system does not say.
  virtual std::string manufacturer() const = 0;

  // The hardware model as the system reports it ("20XW0055GE", "Pine64 PinePhone (1.2)"), or
  // the machine architecture ("x86_64", "aarch64") when there is nothing more specific.
  // Never empty.
  virtual std::string modelVersion() const = 0;

  // The operating system's name ("Linux").
  virtual std::string systemName() const = 0;

  // The operating system's version text ("12", "24.04"); never empty.
  virtual std::string systemVersion() const = 0;

  // The vendor identifier: a canonical UUID text (36 characters, 8-4-4-4-12 upper-case
  // hexadecimal groups) that is the same on every call for this device and application and
  // differs between applications. None when the system offers nothing to derive it from.
  virtual std::optional<std::string> identifierForVendor() const = 0;

  // True on a virtual machine or an emulator (not inside a container on real hardware).
  virtual bool isVirtual() const = 0;
};

}  // namespace pelmora
