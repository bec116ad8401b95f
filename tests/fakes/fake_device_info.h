/*
 * Returns each answer straight from a public field, so a test can change a value at any time and
 * the next query sees it.
 */
#pragma once
// A DeviceInfo whose answers the test sets; counts the vendor-identifier queries.

#include "platform/device_info.h"

#include <atomic>

namespace pelmora::testing {

class FakeDeviceInfo final : public DeviceInfo {
 public:
  std::string manufacturer() const override { return manufacturerText; }
  std::string modelVersion() const override { return model; }
  std::string systemName() const override { return name; }
  std::string systemVersion() const override { return version; }
  std::optional<std::string> identifierForVendor() const override {
    ++vendorQueries;
    return vendorIdentifier;
  }
  bool isVirtual() const override { return virtualDevice; }

  std::string manufacturerText = "Pine64";
  std::string model = "Pine64 PinePhone (1.2)";
  std::string name = "Linux";
  std::string version = "12";
  std::optional<std::string> vendorIdentifier = "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E";
  bool virtualDevice = false;
  // Mutable because the query that counts itself is const, and atomic so that queries from several
  // threads are all counted.
  mutable std::atomic<int> vendorQueries{0};
};

}  // namespace pelmora::testing
