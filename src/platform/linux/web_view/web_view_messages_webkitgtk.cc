// WebKitGTKWebView's script message handlers: plain ones in the page's world, and the bridge's,
// registered in an isolated world that a relay script of the top frame posts to.

#include "platform/linux/web_view/web_view_webkitgtk.h"

#include "platform/linux/glib_guard.h"
#include "platform/linux/web_view/web_view_signals_webkitgtk.h"
#include "platform/linux/web_view/webkitgtk_compat.h"
#include "base/log.h"

#include <webkit2/webkit2.h>

namespace pelmora {

// The isolated script world of the bridge relay: the page's own scripts never run in it, so
// what the relay reads (location.href) and posts cannot be changed by them.
constexpr char kBridgeWorldName[] = "pelmora-bridge";

namespace {

// The relay: takes the page's "pelmora-nudge" events (cancelling them, so the page knows
// they were taken) and posts their text with the document's location. A string `detail`
// reaches this world as it is; anything else is not taken.
std::string bridgeRelaySource(const std::string& handlerName) {
  return "(function(){var h=window.webkit.messageHandlers['" + handlerName +
         "'];document.addEventListener('pelmora-nudge',function(e){e.preventDefault();"
         "if(typeof e.detail==='string')h.postMessage({location:String(location.href),body:e.detail});},true);})();";
}

}  // namespace

void WebKitGTKSignals::scriptMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message,
                                     gpointer data) {
  auto* entry = static_cast<WebKitGTKWebView::MessageHandlerEntry*>(data);
  if (!entry->handler) return;
  std::string json = "null";
  if (JSCValue* value = webkitgtk_compat::scriptMessageValue(message)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
  }
  ScriptMessageHandler handler = entry->handler;  // a copy: the handler may replace itself
  guarded("A script message handler", [&] { handler(json); });
}

void WebKitGTKSignals::bridgeMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message,
                                     gpointer data) {
  auto* entry = static_cast<WebKitGTKWebView::BridgeHandlerEntry*>(data);
  if (!entry->handler) return;
  JSCValue* value = webkitgtk_compat::scriptMessageValue(message);
  if (!value || !jsc_value_is_object(value)) return;
  std::optional<Url> location;
  if (JSCValue* href = jsc_value_object_get_property(value, "location")) {
    if (jsc_value_is_string(href)) {
      char* text = jsc_value_to_string(href);
      if (text && entry->lastLocation && entry->lastLocationText == text) {
        location = entry->lastLocation;
      } else {
        location = parseWebKitURI(text);
        entry->lastLocationText = text ? text : "";
        entry->lastLocation = location;
      }
      g_free(text);
    }
    g_object_unref(href);
  }
  // The text as it is: its JSON would be escaped here only to be read back, and JavaScriptCore
  // gives no JSON at all for a text of some 300 million characters or more (a 256 MiB write's
  // Base64), which would have turned the calls into an empty nudge and lost them.
  std::string body;
  bool taken = false;
  if (JSCValue* posted = jsc_value_object_get_property(value, "body")) {
    if (jsc_value_is_string(posted)) {
      if (char* text = jsc_value_to_string(posted)) {
        body = text;
        g_free(text);
        taken = true;
      }
    }
    g_object_unref(posted);
  }
  if (!taken) {
    logLine("ERROR: A message to the bridge relay could not be read as text; its calls are not run.");
    return;
  }
  BridgeMessageHandler handler = entry->handler;  // a copy: the handler may replace itself
  guarded("A bridge message handler", [&] { handler(body, location); });
}

bool WebKitGTKWebView::setScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
  auto existing = messageHandlers_.find(name);
  if (!handler) {
    if (existing != messageHandlers_.end()) {
      g_signal_handler_disconnect(userContent_, existing->second->signalId);
      webkit_user_content_manager_unregister_script_message_handler(userContent_, name.c_str());
      messageHandlers_.erase(existing);
    }
    return true;
  }
  if (existing != messageHandlers_.end()) {
    existing->second->handler = std::move(handler);
    return true;
  }
  auto entry = std::make_unique<MessageHandlerEntry>();
  entry->owner = this;
  entry->handler = std::move(handler);
  const std::string signal = "script-message-received::" + name;
  entry->signalId = g_signal_connect(userContent_, signal.c_str(), G_CALLBACK(WebKitGTKSignals::scriptMessage),
                                     entry.get());
  if (!webkit_user_content_manager_register_script_message_handler(userContent_, name.c_str())) {
    g_signal_handler_disconnect(userContent_, entry->signalId);
    return false;
  }
  messageHandlers_.emplace(name, std::move(entry));
  return true;
}

bool WebKitGTKWebView::setBridgeMessageHandler(const std::string& name, BridgeMessageHandler handler) {
  auto existing = bridgeHandlers_.find(name);
  if (!handler) {
    if (existing != bridgeHandlers_.end()) {
      g_signal_handler_disconnect(userContent_, existing->second->signalId);
      webkit_user_content_manager_unregister_script_message_handler_in_world(userContent_, name.c_str(),
                                                                             kBridgeWorldName);
      webkit_user_content_manager_remove_script(userContent_, existing->second->relay);
      webkit_user_script_unref(existing->second->relay);
      bridgeHandlers_.erase(existing);
    }
    return true;
  }
  if (existing != bridgeHandlers_.end()) {
    existing->second->handler = std::move(handler);
    return true;
  }
  for (char c : name) {
    if (!g_ascii_isalnum(c) && c != '_') return false;  // the name is written into the relay's source
  }
  auto entry = std::make_unique<BridgeHandlerEntry>();
  entry->handler = std::move(handler);
  const std::string signal = "script-message-received::" + name;
  entry->signalId = g_signal_connect(userContent_, signal.c_str(), G_CALLBACK(WebKitGTKSignals::bridgeMessage),
                                     entry.get());
  if (!webkit_user_content_manager_register_script_message_handler_in_world(userContent_, name.c_str(),
                                                                            kBridgeWorldName)) {
    g_signal_handler_disconnect(userContent_, entry->signalId);
    return false;
  }
  // The top frame only: a frame, whatever its origin, gets no relay and reaches nothing.
  entry->relay = webkit_user_script_new_for_world(bridgeRelaySource(name).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorldName,
                                                  nullptr, nullptr);
  webkit_user_content_manager_add_script(userContent_, entry->relay);
  bridgeHandlers_.emplace(name, std::move(entry));
  return true;
}

void WebKitGTKWebView::removeMessageHandlers() {
  for (auto& [name, entry] : messageHandlers_) {
    g_signal_handler_disconnect(userContent_, entry->signalId);
    webkit_user_content_manager_unregister_script_message_handler(userContent_, name.c_str());
  }
  messageHandlers_.clear();
  for (auto& [name, entry] : bridgeHandlers_) {
    g_signal_handler_disconnect(userContent_, entry->signalId);
    webkit_user_content_manager_unregister_script_message_handler_in_world(userContent_, name.c_str(),
                                                                           kBridgeWorldName);
    webkit_user_content_manager_remove_script(userContent_, entry->relay);
    webkit_user_script_unref(entry->relay);
  }
  bridgeHandlers_.clear();
}

}  // namespace pelmora
