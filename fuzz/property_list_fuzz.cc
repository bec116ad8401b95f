// Fuzzes property lists through the user-defaults reader and the package reader.
//
// Input: a file's bytes (binary or XML property list, or anything else). They are read as a
// user-defaults file (a file it refuses must be moved aside and the defaults start empty, and
// what it accepts must survive a write and a reload) and as a package's Info.plist.

#include "base/log.h"
#include "base/property_list_depth.h"
#include "host/package_info.h"
#include "platform/linux/files/user_defaults_plist.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class DiscardLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

const fs::path& folder() {
  static const fs::path path = [] {
    const auto created = fs::temp_directory_path() / ("pelmora-plist-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(created);
    return created;
  }();
  return path;
}

void writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardLog discard;
  static const bool installed = (pelmora::setLogSink(&discard), true);
  (void)installed;

  (void)pelmora::propertyListNestingWithin(std::string_view(reinterpret_cast<const char*>(data), size));

  const fs::path defaultsPath = folder() / "app.plist";
  std::error_code ignored;
  fs::remove(folder() / "app.plist.damaged", ignored);
  writeFile(defaultsPath, data, size);
  {
    pelmora::PlistUserDefaults defaults(defaultsPath.string());
    const bool refused = fs::exists(folder() / "app.plist.damaged");
    if (refused && fs::exists(defaultsPath)) std::abort();
    defaults.setObject(pelmora::Json("written"), "fuzz.key");
    if (!defaults.synchronize()) std::abort();
  }
  {
    pelmora::PlistUserDefaults reloaded(defaultsPath.string());
    if (reloaded.stringForKey("fuzz.key") != std::optional<std::string>("written")) std::abort();
  }

  writeFile(folder() / "Info.plist", data, size);
  const pelmora::PLMPackageInfo info = pelmora::PLMPackageInfo::read(folder().string());
  if (info.bundleIdentifier.empty()) std::abort();
  return 0;
}
