#pragma once
// Reads config.xml: the host's preferences, the map from service name to plugin class, the
// services to create at start-up and the start page.
//
// Elements count wherever they stand, at any depth; element and attribute names are exact:
//   <preference name="N" value="V"/>   settings[lower(N)] = V; a later one replaces an earlier
//   <feature name="F"> ... </feature>  opens feature lower(F) until its end
//   <param name="N" value="V" onload="O"/> inside a feature:
//       lower(N) == "ios-package"            → pluginsDict[feature] = V
//       (lower(N) == "onload" and V == "true") or lower(O) == "true"
//                                            → feature appended to startupPluginNames (each such
//                                              param appends once)
//   <content src="S"/>                 startPage = S (the last one wins)
// Every other element, and a param outside a feature, is ignored.
//
// Elements that lack an attribute they need are skipped: a preference without name or value,
// a param without name, a content without src. A feature without name opens a feature with no
// name, so the params inside it are ignored like params outside any feature.

#include "config/xml_parser.h"
#include "pelmora/preferences.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

// Lower-cased service name → plugin class name.
using PLMPluginsDict = std::map<std::string, std::string>;

class PLMConfigParser : public PLMXMLParserDelegate {
 public:
  PLMConfigParser();

  void didStartElement(const std::string& elementName, const std::map<std::string, std::string>& attributes) override;
  void didEndElement(const std::string& elementName) override;
  // Records the error; `parseError` then holds "config.xml parse error line %ld col %ld".
  void parseErrorOccurred(long line, long column, const std::string& description) override;

  // Shared with the host, which keeps adding to them after the file is read.
  const std::shared_ptr<PLMSettings>& settings() const { return settings_; }
  const std::shared_ptr<PLMPluginsDict>& pluginsDict() const { return pluginsDict_; }
  const std::shared_ptr<std::vector<std::string>>& startupPluginNames() const { return startupPluginNames_; }
  const std::optional<std::string>& startPage() const { return startPage_; }
  // The lower-cased name of the feature being read; none outside a named feature.
  const std::optional<std::string>& featureName() const { return featureName_; }
  // The fatal message of the parse error received, or none.
  const std::optional<std::string>& parseError() const { return parseError_; }

 private:
  std::shared_ptr<PLMSettings> settings_;
  std::shared_ptr<PLMPluginsDict> pluginsDict_;
  std::shared_ptr<std::vector<std::string>> startupPluginNames_;
  std::optional<std::string> startPage_;
  std::optional<std::string> featureName_;
  std::optional<std::string> parseError_;
};

// The outcome of reading config.xml with some handler.
struct PLMConfigReadResult {
  // The XML parser of this read (what the host keeps as `configParser`); null when it could
  // not be created, and then nothing was read.
  std::shared_ptr<PLMXMLParser> parser;
  // Set when the read failed fatally (missing file, parse error): the host reports this
  // message and stops.
  std::optional<std::string> fatalError;

  bool ok() const { return !fatalError.has_value(); }
};

// The outcome of reading config.xml into a new PLMConfigParser.
struct PLMConfigLoadResult : PLMConfigReadResult {
  // Always set; holds what was read up to the end or the first error (empty maps when the
  // XML parser could not be created).
  std::shared_ptr<PLMConfigParser> config;
};

// The fatal messages of a read.
inline constexpr const char* kConfigMissingMessage =
    "ERROR: config.xml does not exist. Please run pelmora-ios/bin/pelmora_plist_to_config_xml path/to/project.";
std::string configParseErrorMessage(long line, long column);
// A config.xml larger than PLMXMLParser::kMaxDocumentBytes is fatal with this message.
std::string configTooLargeMessage(std::uintmax_t size);

// Reads the file at `path` from the start, synchronously, delivering every element to
// `delegate`. A path with no file (or a folder) is fatal with kConfigMissingMessage; a parse
// error is fatal with configParseErrorMessage; a parser that cannot be created (for example,
// an unreadable file) logs "Failed to initialize XML parser." and reads nothing, which is
// not fatal.
PLMConfigReadResult parseFileWithDelegate(const std::string& path, PLMXMLParserDelegate& delegate);

// Reads the whole configuration file at `path` into a new PLMConfigParser.
PLMConfigLoadResult loadConfigFile(const std::string& path);

}  // namespace pelmora
