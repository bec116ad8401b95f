#pragma once
// Decides, for every navigation the web view is about to perform, whether the URL loads in
// the web view, is handed to the operating system, or is refused. Its rules are the
// `allow-navigation` and `allow-intent` entries of config.xml, read when the plugin is
// initialised (it must be a start-up plugin for its rules to govern the first page).

#include "config/xml_parser.h"
#include "navigation/whitelist.h"
#include "pelmora/plugin.h"

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class PLMIntentAndNavigationFilter : public PLMPlugin, public PLMXMLParserDelegate {
 public:
  static constexpr char kInternalRejection[] =
      "ERROR Internal navigation rejected - <allow-navigation> not set for url='%@'";
  static constexpr char kExternalRejection[] =
      "ERROR External navigation rejected - <allow-intent> not set for url='%@'";

  explicit PLMIntentAndNavigationFilter(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void pluginInitialize() override;
  std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest& request, int navigationType) override;

  void parserDidStartDocument();
  void didStartElement(const std::string& elementName, const std::map<std::string, std::string>& attributes) override;
  void parserDidEndDocument();

  const std::vector<std::string>& allowNavigations() const { return allowNavigations_; }
  const std::vector<std::string>& allowIntents() const { return allowIntents_; }
  const std::optional<PLMWhitelist>& allowNavigationsWhitelist() const { return allowNavigationsWhitelist_; }
  const std::optional<PLMWhitelist>& allowIntentsWhitelist() const { return allowIntentsWhitelist_; }

 private:
  std::vector<std::string> allowNavigations_;
  std::vector<std::string> allowIntents_;
  std::optional<PLMWhitelist> allowNavigationsWhitelist_;
  std::optional<PLMWhitelist> allowIntentsWhitelist_;
};

}  // namespace pelmora
