/*
 * Turns config.xml into settings, a service-to-class map, start-up names and a start page.
 * loadConfigFile creates the collecting delegate and passes it to parseFileWithDelegate, which
 * checks the file, runs the parser and reports fatal errors. That function works with other
 * delegates too. Within a feature, featureName_ links each param to its service.
 */
#include "config/config_parser.h"

#include "base/text.h"
#include "base/log.h"

#include <filesystem>
#include <system_error>

namespace pelmora {
namespace {

// Returns a pointer so that a missing attribute (null) differs from an empty one. It points into
// `attributes` and is valid only as long as that map.
const std::string* attribute(const std::map<std::string, std::string>& attributes, const char* name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? nullptr : &found->second;
}

}  // namespace

PLMConfigParser::PLMConfigParser()
    : settings_(std::make_shared<PLMSettings>()),
      pluginsDict_(std::make_shared<PLMPluginsDict>()),
      startupPluginNames_(std::make_shared<std::vector<std::string>>()) {
  startupPluginNames_->reserve(8);
}

void PLMConfigParser::didStartElement(const std::string& elementName,
                                      const std::map<std::string, std::string>& attributes) {
  if (elementName == "preference") {
    const std::string* name = attribute(attributes, "name");
    const std::string* value = attribute(attributes, "value");
    if (name != nullptr && value != nullptr) (*settings_)[lowercased(*name)] = *value;
  } else if (elementName == "feature") {
    const std::string* name = attribute(attributes, "name");
    // A feature without a name clears the previous one, so its params cannot be credited to
    // another service.
    featureName_ = name != nullptr ? std::optional<std::string>(lowercased(*name)) : std::nullopt;
  } else if (featureName_ && elementName == "param") {
    const std::string* name = attribute(attributes, "name");
    if (name == nullptr) return;
    const std::string* value = attribute(attributes, "value");
    const std::string* onload = attribute(attributes, "onload");
    const std::string loweredName = lowercased(*name);
    if (loweredName == "ios-package" && value != nullptr) (*pluginsDict_)[*featureName_] = *value;
    // The value is compared exactly; the attribute after lower-casing.
    const bool onloadParam = loweredName == "onload" && value != nullptr && *value == "true";
    const bool onloadAttribute = onload != nullptr && lowercased(*onload) == "true";
    // One param can do both jobs: name="ios-package" value="ZipPlugin" onload="TRUE" maps the
    // class and also adds the feature to the start-up list.
    if (onloadParam || onloadAttribute) startupPluginNames_->push_back(*featureName_);
  } else if (elementName == "content") {
    if (const std::string* src = attribute(attributes, "src")) startPage_ = *src;
  }
}

void PLMConfigParser::didEndElement(const std::string& elementName) {
  // Only one name is held, with no stack: the end of a feature nested in another also ends the
  // outer one's params.
  if (elementName == "feature") featureName_.reset();
}

void PLMConfigParser::parseErrorOccurred(long line, long column, const std::string& description) {
  parseError_ = configParseErrorMessage(line, column);
}

std::string configParseErrorMessage(long line, long column) {
  return fmt::format("config.xml parse error line {} col {}", line, column);
}

std::string configTooLargeMessage(std::uintmax_t size) {
  return fmt::format("ERROR: config.xml is {} bytes long; a configuration file may be at most {} bytes.", size,
                     PLMXMLParser::kMaxDocumentBytes);
}

PLMConfigReadResult parseFileWithDelegate(const std::string& path, PLMXMLParserDelegate& delegate) {
  PLMConfigReadResult result;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    result.fatalError = kConfigMissingMessage;
    return result;
  }
  // Checked before the parser is created. A file of exactly the limit passes, and a failed size
  // query is not fatal here: the parser then decides.
  if (const std::uintmax_t size = std::filesystem::file_size(path, error);
      !error && size > PLMXMLParser::kMaxDocumentBytes) {
    result.fatalError = configTooLargeMessage(size);
    return result;
  }
  std::shared_ptr<PLMXMLParser> parser = PLMXMLParser::create(path);
  // Neither parser nor fatalError is set, so ok() returns true. A caller that must know whether
  // anything was read has to test `parser`.
  if (!parser) {
    logLine("Failed to initialize XML parser.");
    return result;
  }
  result.parser = parser;
  parser->setDelegate(&delegate);
  const bool parsed = parser->parse();
  // The parser lives on in the result while the delegate belongs to the caller, so the pointer is
  // dropped before it can dangle.
  parser->setDelegate(nullptr);
  if (!parsed) result.fatalError = configParseErrorMessage(parser->errorLine(), parser->errorColumn());
  return result;
}

PLMConfigLoadResult loadConfigFile(const std::string& path) {
  PLMConfigLoadResult result;
  result.config = std::make_shared<PLMConfigParser>();
  // Assigns only the base part of the result, so the config set above stays in place. It has to
  // exist first, being the delegate.
  static_cast<PLMConfigReadResult&>(result) = parseFileWithDelegate(path, *result.config);
  return result;
}

}  // namespace pelmora
