// The developer tools a web view gets: with --inspect, WebKit's developer extras (the context
// menu's "Inspect Element"); always, file access for the app package's pages.

#include "platform/linux/web_view/web_view_page_tools_webkitgtk.h"
#include "platform/linux/web_view/web_view_webkitgtk.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

namespace pelmora {
namespace {

WebKitSettings* settingsOf(WebKitGTKWebView& view) {
  return webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view.widget()));
}

TEST(PageTools, InspectTurnsOnInspectElementAndOnlyThen) {
  {
    WebKitGTKWebView plain;
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settingsOf(plain)));
    EXPECT_TRUE(webkit_settings_get_allow_file_access_from_file_urls(settingsOf(plain)));
    EXPECT_FALSE(webkit_settings_get_allow_universal_access_from_file_urls(settingsOf(plain)))
        << "file pages never gain access to other origins";
  }
  setWebInspectorOptions(WebInspectorOptions{true, false, 0});
  {
    WebKitGTKWebView inspected;
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settingsOf(inspected)));
  }
  setWebInspectorOptions(WebInspectorOptions{});
}

}  // namespace
}  // namespace pelmora
