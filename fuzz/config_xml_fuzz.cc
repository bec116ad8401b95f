// Fuzzes config.xml through the XML reader and the config parser.
//
// Input: the file's bytes. They are read the way the host reads its package's config.xml,
// with the settings parser and once more with a delegate that records every event; a file
// that parses must give the same answer both times, and a refused one a fatal error.

#include "config/config_parser.h"
#include "config/xml_parser.h"
#include "base/log.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class DiscardLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

struct CountingDelegate final : pelmora::PLMXMLParserDelegate {
  void didStartElement(const std::string&, const std::map<std::string, std::string>& attributes) override {
    ++starts;
    attributeCount += attributes.size();
  }
  void didEndElement(const std::string&) override { ++ends; }
  void parseErrorOccurred(long line, long column, const std::string&) override {
    if (line < 0 || column < 0) std::abort();
    ++errors;
  }
  std::size_t starts = 0, ends = 0, attributeCount = 0, errors = 0;
};

const std::string& configPath() {
  static const std::string path = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("pelmora-config-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return (folder / "config.xml").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardLog discard;
  static const bool installed = (pelmora::setLogSink(&discard), true);
  (void)installed;

  const std::string& path = configPath();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  const pelmora::PLMConfigLoadResult loaded = pelmora::loadConfigFile(path);
  CountingDelegate counting;
  const pelmora::PLMConfigReadResult read = pelmora::parseFileWithDelegate(path, counting);

  if (loaded.ok() != read.ok()) std::abort();
  if (!loaded.ok() && (!loaded.fatalError || loaded.fatalError->empty())) std::abort();
  if (read.ok() && (counting.errors != 0 || counting.starts != counting.ends)) std::abort();
  if (loaded.ok()) {
    (void)loaded.config->settings()->size();
    (void)loaded.config->startPage();
    for (const auto& name : *loaded.config->startupPluginNames()) (void)name.size();
  }
  return 0;
}
