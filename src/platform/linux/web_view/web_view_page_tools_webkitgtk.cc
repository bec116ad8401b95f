/*
 * Sets up each new web view for the app's pages: file access, the inspector, console forwarding
 * and the fetch script. The inspector's options live in one process-wide value that applyPageTools
 * reads as it runs, so a view keeps what held when it was set up. A console message starts in the
 * hook script in the page, passes through the script message handler on the content manager, and
 * reaches consoleMessage, which parses its JSON and logs it.
 */
#include "platform/linux/web_view/web_view_page_tools_webkitgtk.h"

#include "platform/linux/glib_guard.h"
#include "platform/linux/web_view/webkitgtk_compat.h"
#include "platform/app_package_fetch.h"
#include "platform/page_console.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace pelmora {

namespace {

WebInspectorOptions& inspectorOptions() {
  static WebInspectorOptions options;
  return options;
}

void consoleMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer) {
  guarded("The page console", [&] {
    JSCValue* value = webkitgtk_compat::scriptMessageValue(message);
    if (!value) return;
    char* json = jsc_value_to_json(value, 0);
    if (!json) return;
    // Copied at once so that the C string is freed before the parsing starts, however that ends.
    const std::string text = json;
    g_free(json);
    if (auto parsed = parsePageConsoleMessage(text)) logPageConsoleMessage(*parsed);
  });
}

}  // namespace

void setWebInspectorOptions(const WebInspectorOptions& options) {
  inspectorOptions() = options;
  if (options.serverPort > 0) {
    // Only this machine: the inspector can run any script in the app's pages.
    const std::string address = "127.0.0.1:" + std::to_string(options.serverPort);
    ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", address.c_str(), 1);
  }
}

void applyPageTools(WebKitWebView* view, WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // A file page may read other file URLs; it never gains access to other origins (universal
  // access stays off), and pages from the network still cannot read files.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);

  const WebInspectorOptions& options = inspectorOptions();
  // WebKit offers no inspector without developer extras, so each of the three ways to reach it
  // turns them on.
  if (options.developerExtras || options.openWithPage || options.serverPort > 0) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  }
  if (options.openWithPage) {
    // Put off until the main loop is idle, since a view still being made has no parent yet. The
    // source holds a reference to the view until it has run, and a view without a parent by then
    // is skipped.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          auto* target = WEBKIT_WEB_VIEW(data);
          if (gtk_widget_get_parent(GTK_WIDGET(target))) webkit_web_inspector_show(webkit_web_view_get_inspector(target));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
  }

  const std::string signal = std::string("script-message-received::") + kPageConsoleMessageHandlerName;
  // Connected before the handler is registered, so that no message can arrive with nobody
  // listening.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(consoleMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kPageConsoleMessageHandlerName);
  WebKitUserScript* hook = webkit_user_script_new(kPageConsoleHookScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, hook);
  webkit_user_script_unref(hook);
  WebKitUserScript* fetchScript = webkit_user_script_new(kAppPackageFetchScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, fetchScript);
  webkit_user_script_unref(fetchScript);
}

}  // namespace pelmora
