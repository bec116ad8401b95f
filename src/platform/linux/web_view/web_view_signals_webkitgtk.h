#pragma once
// What the files of WebKitGTKWebView share (web_view_webkitgtk.cc and the web_view_*_webkitgtk.cc
// beside it, one concern each): the GLib signal handlers, which forward to the web view they
// belong to, the entries of its message handlers, and the reading of WebKit's URIs and errors.
// Only those files include it.

#include "platform/linux/web_view/web_view_webkitgtk.h"
#include "platform/linux/web_view/webkitgtk_compat.h"

#include <webkit2/webkit2.h>

#include <map>
#include <optional>
#include <string>

namespace pelmora {

std::optional<Url> parseWebKitURI(const char* uri);
WebViewError errorFromGError(const GError* error, const char* failingURI);

// Every live web view by its WebKit view, for serving scheme requests (main thread only).
std::map<WebKitWebView*, WebKitGTKWebView*>& liveViews();

// Entry of a script message handler: the signal connection and the callback.
struct WebKitGTKWebView::MessageHandlerEntry {
  WebKitGTKWebView* owner = nullptr;
  ScriptMessageHandler handler;
  gulong signalId = 0;
};

// Entry of a bridge message handler: its handler registered in the bridge world, the relay
// script injected into the top frame only, and the callback.
struct WebKitGTKWebView::BridgeHandlerEntry {
  BridgeMessageHandler handler;
  WebKitUserScript* relay = nullptr;
  gulong signalId = 0;
  // The location the relay posted last and its parse: a page posts from one document many times.
  std::string lastLocationText;
  std::optional<Url> lastLocation;
};

// The GLib signal handlers; each one forwards to the delegate of the web view it belongs to.
struct WebKitGTKSignals {
  // Navigations, loads and evaluations (web_view_webkitgtk.cc).
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data);
  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingURI, GError* error, gpointer data);
  static void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static void evaluated(GObject* source, GAsyncResult* result, gpointer data);
  static gboolean timeout(gpointer data);
  static WebKitNavigationAction* webkit_compat_navigationAction(WebKitPolicyDecision* decision);

  // Script and bridge messages (web_view_messages_webkitgtk.cc).
  static void scriptMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer data);
  static void bridgeMessage(WebKitUserContentManager*, webkitgtk_compat::ScriptMessage* message, gpointer data);

  // URL scheme requests (web_view_schemes_webkitgtk.cc).
  static void serveSchemeRequest(WebKitURISchemeRequest* request, gpointer);
};

}  // namespace pelmora
