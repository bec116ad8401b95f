// WebKitGTKWebView's settings (WebKitSettings where WebKitGTK has a counterpart, recorded where
// it has none), its user agent, and the process-wide web data defaults.

#include "platform/linux/web_view/web_view_webkitgtk.h"

#include "platform/linux/web_view/website_data_webkitgtk.h"
#include "base/log.h"

#include <webkit2/webkit2.h>

#include <utility>

namespace pelmora {

std::string WebKitGTKWebView::defaultUserAgent() {
  // The user agent is read from a fresh settings object, so no web view has to exist and no view's
  // custom user agent shows up in it.
  WebKitSettings* settings = webkit_settings_new();
  // The returned text belongs to the settings object, so it is copied into the string before the
  // unref below frees it.
  std::string userAgent = webkit_settings_get_user_agent(settings) ? webkit_settings_get_user_agent(settings) : "";
  g_object_unref(settings);
  return userAgent;
}

void WebKitGTKWebView::configureProcessDefaults() {
  // Only the default context is set up here; a web view constructed with another context gets
  // nothing from this call.
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_cookie_manager_set_accept_policy(webkit_web_context_get_cookie_manager(context),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

void WebKitGTKWebView::clearCachedResources() {
  // The default context is cleared directly; contexts made for separate website data are not
  // reached by that and need the second call.
  webkit_web_context_clear_cache(webkit_web_context_get_default());
  clearCachedResourcesOfWebsiteDataContexts();
}

void WebKitGTKWebView::setCustomUserAgent(const std::string& userAgent) {
  // An empty string becomes null, which puts WebKit's default user agent back.
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_), userAgent.empty() ? nullptr : userAgent.c_str());
}

// `differs` says whether the value asks for something other than what happens anyway, and only
// then is it logged, once per setter. Page lengths 0, 300 and 400 in turn log the 300 alone, while
// unsupported_ ends up holding 400.
void WebKitGTKWebView::recordUnsupported(const char* setter, Json value, bool differs) {
  if (differs && !unsupportedLogged_[setter]) {
    unsupportedLogged_[setter] = true;
    logf("WebKitGTK has no counterpart for {}({}); it is ignored.", setter, value.dump());
  }
  // The move comes last because the log line above still reads the value.
  unsupported_[setter] = std::move(value);
}

void WebKitGTKWebView::setScalesPageToFit(bool scales) { recordUnsupported("setScalesPageToFit", scales, scales); }

void WebKitGTKWebView::setAllowsInlineMediaPlayback(bool allows) {
  webkit_settings_set_media_playback_allows_inline(webkit_web_view_get_settings(view_), allows);
}

void WebKitGTKWebView::setMediaPlaybackRequiresUserAction(bool required) {
  webkit_settings_set_media_playback_requires_user_gesture(webkit_web_view_get_settings(view_), required);
}

// There is no AirPlay here: allowing it changes nothing, refusing it is what happens anyway.
void WebKitGTKWebView::setMediaPlaybackAllowsAirPlay(bool allows) {
  recordUnsupported("setMediaPlaybackAllowsAirPlay", allows, false);
}

// The on-screen keyboard belongs to the desktop (a compositor's input method); WebKitGTK
// raises it only for a focused field anyway.
void WebKitGTKWebView::setKeyboardDisplayRequiresUserAction(bool required) {
  recordUnsupported("setKeyboardDisplayRequiresUserAction", required, !required);
}

void WebKitGTKWebView::setSuppressesIncrementalRendering(bool suppresses) {
  recordUnsupported("setSuppressesIncrementalRendering", suppresses, suppresses);
}

void WebKitGTKWebView::setGapBetweenPages(double gap) { recordUnsupported("setGapBetweenPages", gap, gap != 0); }

void WebKitGTKWebView::setPageLength(double length) { recordUnsupported("setPageLength", length, length != 0); }

void WebKitGTKWebView::setPaginationBreakingMode(int mode) {
  // Mode 0 asks for nothing that is missing, so it is recorded without a log line.
  recordUnsupported("setPaginationBreakingMode", mode, mode != 0);
}

void WebKitGTKWebView::setPaginationMode(int mode) { recordUnsupported("setPaginationMode", mode, mode != 0); }

void WebKitGTKWebView::setScrollViewBounces(bool bounces) {
  // noBounceSheet_ is both the state and the owned reference: null means bouncing is on. Repeating
  // a call with the same value therefore adds or removes nothing.
  if (!bounces && !noBounceSheet_) {
    noBounceSheet_ = webkit_user_style_sheet_new("html, body { overscroll-behavior: none; }",
                                                 WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
                                                 nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(userContent_, noBounceSheet_);
  } else if (bounces && noBounceSheet_) {
    // The manager finds the sheet by its pointer, so it is removed before our reference goes; the
    // null afterwards lets a later call create a new one.
    webkit_user_content_manager_remove_style_sheet(userContent_, noBounceSheet_);
    webkit_user_style_sheet_unref(noBounceSheet_);
    noBounceSheet_ = nullptr;
  }
}

// Kinetic scrolling follows the desktop's settings; the normal rate is what it does.
void WebKitGTKWebView::setScrollViewDecelerationRate(double rate) {
  recordUnsupported("setScrollViewDecelerationRate", rate, rate != kPLMScrollViewDecelerationRateNormal);
}

}  // namespace pelmora
