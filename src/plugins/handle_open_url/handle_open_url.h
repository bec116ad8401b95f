#pragma once
// PLMHandleOpenURL: hands the URLs the application is asked to open to the page.
//
// A URL arrives as "PLMPluginHandleOpenURLNotification" (the application opened with a URL,
// or a navigation no plugin claimed). Until the first page has finished loading
// ("PLMPageDidLoadNotification") the most recent URL is held; from then on every URL is
// forwarded at once. A reload does not hold URLs again.
//
// Forwarding evaluates a script that, on the page library's sticky "deviceready" event,
// calls the page's global `handleOpenURL(url)` when the page defines one, and then fires
// the document event "openurl" with the property `url` (what pelmora.app.onOpenURL listens
// to). The URL travels as a JSON string literal, so no character of it can end the literal.
//
// Main thread only; it needs to be a start-up plugin ("onload") to see a cold start's URL.

#include "pelmora/plugin.h"
#include "pelmora/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

class PLMHandleOpenURL : public PLMPlugin {
 public:
  explicit PLMHandleOpenURL(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);
  ~PLMHandleOpenURL() override;

  void pluginInitialize() override;
  void dispose() override;

  void applicationLaunchedWithUrl(const PLMNotification& notification);
  void applicationPageDidLoad(const PLMNotification& notification);
  void processOpenUrl(const Url& url, bool pageLoaded);

  // The script that hands `urlText` to the page.
  static std::string openURLScript(std::string_view urlText);

  const std::optional<Url>& url() const { return url_; }
  bool pageLoaded() const { return pageLoaded_; }

 private:
  std::optional<Url> url_;
  bool pageLoaded_ = false;
};

}  // namespace pelmora
