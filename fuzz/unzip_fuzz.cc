// Extraction of arbitrary bytes as a ZIP archive: whatever the input, the extraction must not
// crash, leak, write outside its destination or leave a temporary file behind.

#include "plugins/zip/zip_archive.h"
#include "base/log.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class QuietLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

struct Workspace {
  Workspace() {
    root = fs::temp_directory_path() / ("pelmora-unzip-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root / "fence");
    archive = (root / "fence" / "input.zip").string();
    destination = (root / "fence" / "out").string();
  }
  fs::path root;
  std::string archive;
  std::string destination;
};

Workspace& workspace() {
  static Workspace* made = [] {
    static QuietLog quiet;
    pelmora::setLogSink(&quiet);
    auto* created = new Workspace();
    std::atexit([] { std::error_code ignored; fs::remove_all(workspace().root, ignored); });
    return created;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Workspace& place = workspace();
  {
    std::ofstream out(place.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  pelmora::ZipArchive::Options options;
  // Bounds what archives inside archives may unpack to.
  options.freeSpace = [](const std::string&) { return std::optional<std::uint64_t>(64u << 20); };
  options.blockSize = 4096;
  // Small archives go to the workers too, so that their hand-over is fuzzed as well: inputs of
  // an odd length (starting two threads costs more than most inputs do).
  options.workers = size % 2 == 1 ? 2 : 1;
  options.parallelFromEntries = 4;
  std::optional<pelmora::ZipError> error;
  pelmora::ZipArchive::unzipFileAtPath(place.archive, place.destination, true, std::nullopt, &error, nullptr, options);

  // Nothing may appear beside the destination (only the archive itself stands there), and no
  // temporary file may stay inside it.
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(place.root / "fence")) {
    const std::string name = item.path().filename().string();
    if (name != "input.zip" && name != "out") std::abort();
  }
  if (fs::exists(place.destination, ignored)) {
    for (auto it = fs::recursive_directory_iterator(place.destination, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (it->path().filename().string().starts_with(".pelmora-unzip-")) std::abort();
      // Permission bits from the archive may make a folder unreadable; open it up for removal.
      if (it->is_directory(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(place.destination, ignored);
  return 0;
}
