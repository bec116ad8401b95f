/*
 * Passes opened URLs to the page as a generated script. One notification brings a URL and another
 * marks the page as loaded; for the first URL, whichever comes second triggers the forwarding. The
 * two handlers share url_ and pageLoaded_, and nothing here sets pageLoaded_ back to false.
 */
#include "plugins/handle_open_url/handle_open_url.h"

#include "pelmora/web_view_engine.h"

#include <any>

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMHandleOpenURL);

namespace {

// JSON string text that is also safe wherever script text may end up: "<" is escaped so that
// no "</script>" appears, and U+2028 / U+2029 (line ends to older script engines) are escaped.
std::string scriptStringLiteral(std::string_view text) {
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  // Non-ASCII text is left as raw UTF-8, which is why the loop below looks for bytes.
  const std::string json = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string literal;
  literal.reserve(json.size() + 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      literal += "\\u003c";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 is E2 80 A8 in UTF-8 and U+2029 is E2 80 A9. Skipping two here, plus the loop's own
      // step, passes all three bytes.
      literal += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      literal += c;
    }
  }
  return literal;
}

}  // namespace

PLMHandleOpenURL::PLMHandleOpenURL(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {}

PLMHandleOpenURL::~PLMHandleOpenURL() { NotificationCenter::defaultCenter().removeObserver(this); }

void PLMHandleOpenURL::pluginInitialize() {
  auto& center = NotificationCenter::defaultCenter();
  // Keeps a repeated initialization from registering the handlers twice, which would forward each
  // URL twice.
  center.removeObserver(this);
  center.addObserver(this, kPLMPluginHandleOpenURLNotification, nullptr,
                     [this](const PLMNotification& notification) { applicationLaunchedWithUrl(notification); });
  center.addObserver(this, kPLMPageDidLoadNotification, nullptr,
                     [this](const PLMNotification& notification) { applicationPageDidLoad(notification); });
}

void PLMHandleOpenURL::dispose() {
  NotificationCenter::defaultCenter().removeObserver(this, kPLMPluginHandleOpenURLNotification);
  NotificationCenter::defaultCenter().removeObserver(this, kPLMPageDidLoadNotification);
  PLMPlugin::dispose();
}

void PLMHandleOpenURL::applicationLaunchedWithUrl(const PLMNotification& notification) {
  // The pointer form of any_cast gives null for an empty or differently typed object instead of
  // throwing.
  const Url* posted = std::any_cast<Url>(&notification.object);
  if (!posted) return;  // a post without a URL has nothing to forward
  url_ = *posted;
  if (pageLoaded_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

void PLMHandleOpenURL::applicationPageDidLoad(const PLMNotification&) {
  pageLoaded_ = true;
  if (url_) {
    // Copied out and cleared first, so url_ is already empty while the script is handed over and a
    // later page load does not send it again.
    const Url waiting = *url_;
    url_.reset();
    processOpenUrl(waiting, true);
  }
}

void PLMHandleOpenURL::processOpenUrl(const Url& url, bool) {
  if (auto engine = webViewEngine()) engine->evaluateJavaScript(openURLScript(url.absoluteString()), nullptr);
}

std::string PLMHandleOpenURL::openURLScript(std::string_view urlText) {
  const std::string literal = scriptStringLiteral(urlText);
  // The finally block fires the openurl event even when the page's handleOpenURL throws.
  return "document.addEventListener('deviceready',function(){var url=" + literal +
         ";try{if (typeof handleOpenURL === 'function') { handleOpenURL(url);}}finally{"
         "if (typeof pelmora === 'object' && pelmora !== null && typeof pelmora.fireDocumentEvent === 'function') "
         "{ pelmora.fireDocumentEvent('openurl', {url: url}); }}});";
}

}  // namespace pelmora
