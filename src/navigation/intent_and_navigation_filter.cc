#include "navigation/intent_and_navigation_filter.h"

#include "base/log.h"
#include "host/view_controller.h"
#include "pelmora/command_delegate.h"
#include "pelmora/url_request.h"
#include "platform/application.h"
#include "platform/platform.h"

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMIntentAndNavigationFilter);

namespace {
constexpr int kNavigationTypeLinkClicked = 0;
}  // namespace

PLMIntentAndNavigationFilter::PLMIntentAndNavigationFilter(const std::shared_ptr<PLMWebViewEngineProtocol>& engine)
    : PLMPlugin(engine) {}

void PLMIntentAndNavigationFilter::pluginInitialize() {
  auto controller = viewController();
  if (!controller) return;
  parserDidStartDocument();
  // A parse error is fatal to the host, which reports it and stops start-up; no whitelist is
  // built from a file that could not be read to its end.
  if (!controller->parseSettingsWithParser(*this)) return;
  parserDidEndDocument();
}

void PLMIntentAndNavigationFilter::parserDidStartDocument() {
  allowNavigations_ = {"file://"};
  allowIntents_.clear();
}

void PLMIntentAndNavigationFilter::didStartElement(const std::string& elementName,
                                                   const std::map<std::string, std::string>& attributes) {
  // An element without href forms no entry and is skipped.
  auto href = attributes.find("href");
  if (href == attributes.end()) return;
  if (elementName == "allow-navigation") {
    allowNavigations_.push_back(href->second);
  } else if (elementName == "allow-intent") {
    allowIntents_.push_back(href->second);
  }
}

void PLMIntentAndNavigationFilter::parserDidEndDocument() {
  allowIntentsWhitelist_.emplace(allowIntents_);
  allowIntentsWhitelist_->setWhitelistRejectionFormatString(kExternalRejection);
  allowNavigationsWhitelist_.emplace(allowNavigations_);
  allowNavigationsWhitelist_->setWhitelistRejectionFormatString(kInternalRejection);
}

std::optional<bool> PLMIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const PLMURLRequest& request,
                                                                                int navigationType) {
  const Url& url = request.url;
  // An absent whitelist (no rules were read) answers no. The answers are asked quietly: a
  // rejection is logged only when the navigation goes nowhere (a clicked link to a page of the
  // app is no intent, and loads), and then, for a clicked link, the intent line comes first.
  auto allowed = [&url](const std::optional<PLMWhitelist>& whitelist) {
    return whitelist && whitelist->URLIsAllowed(url, false);
  };
  const bool clicked = navigationType == kNavigationTypeLinkClicked;
  if (clicked && allowed(allowIntentsWhitelist_)) {
    auto delegate = commandDelegate();
    if (delegate && delegate->platform().application) delegate->platform().application->openURLExternally(url);
    return false;
  }
  // The dev server's pages stand in for the package's file pages, which the rules allow ("file://").
  if (auto controller = viewController(); controller && controller->isDevServerPage(url)) return true;
  if (allowed(allowNavigationsWhitelist_)) return true;
  if (clicked && allowIntentsWhitelist_) logLine(allowIntentsWhitelist_->errorStringForURL(url));
  if (allowNavigationsWhitelist_) logLine(allowNavigationsWhitelist_->errorStringForURL(url));
  return false;
}

}  // namespace pelmora
