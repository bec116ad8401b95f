/*
 * Lets one WebDriver session at a time drive the app's existing web view instead of opening a new
 * one. Options are stored first, then each new view is offered: its context is opened to
 * automation, and the first view is remembered. When WebKit starts a session, the stored name and
 * version are reported and the session's signals are connected; its request for a view then gets
 * the remembered one. The session's end and the view's close lead to the same single notification.
 * All steps share one process-wide state without a lock, so they must stay on one thread.
 */
#include "platform/linux/web_view/automation_webkitgtk.h"

#include "base/log.h"
#include "platform/linux/glib_guard.h"

#include <webkit2/webkit2.h>

#include <utility>

namespace pelmora {

namespace {

struct AutomationState {
  bool enabled = false;
  AutomationOptions options;
  // The view sessions drive (a weak pointer: cleared when WebKit finalises it), and whether a
  // session has had it.
  WebKitWebView* appView = nullptr;
  bool handedOut = false;
  bool ended = false;
};

// The object stays at one address for the whole process, which the weak pointer registered on its
// appView field relies on.
AutomationState& state() {
  static AutomationState automation;
  return automation;
}

// "4.0.1" as the three numbers WebKit's application info takes; a part missing or unreadable is 0.
void setVersion(WebKitApplicationInfo* info, const std::string& version) {
  guint64 parts[3] = {0, 0, 0};
  const char* cursor = version.c_str();
  for (guint64& part : parts) {
    char* end = nullptr;
    part = g_ascii_strtoull(cursor, &end, 10);
    // A part is kept before this test, so "4.1-beta" gives 4, 1, 0: the '-' after the 1 stops the
    // loop.
    if (end == cursor || *end != '.') break;
    cursor = end + 1;
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

WebKitWebView* createWebView(WebKitAutomationSession*, gpointer) {
  AutomationState& automation = state();
  // appView is null again once the view is finalised. handedOut is not cleared when a session
  // ends, so a later session is refused too.
  if (!automation.appView || automation.handedOut) {
    logLine("ERROR: An automation session asked for another window; the app has one web view.");
    return nullptr;
  }
  automation.handedOut = true;
  return automation.appView;
}

void endSession(const char* how) {
  AutomationState& automation = state();
  if (automation.ended) return;
  // Set before the callback runs, so that a second signal, or one raised from inside the callback,
  // does not report the end twice.
  automation.ended = true;
  logf("The automation session {}; the app ends.", how);
  if (automation.options.sessionEnded) guarded("The end of the automation session", automation.options.sessionEnded);
}

void sessionWillClose(WebKitAutomationSession*, gpointer) { endSession("ended"); }

// The session closes its window when the client deletes it (and on a Close Window command): the
// app has one window, so it ends.
void viewClose(WebKitWebView*, gpointer) { endSession("closed the app's window"); }

void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  AutomationState& automation = state();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation.options.browserName.c_str());
  setVersion(info, automation.options.version);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info; this drops the one from its creation.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(createWebView), nullptr);
  g_signal_connect(session, "will-close", G_CALLBACK(sessionWillClose), nullptr);
  logf("An automation session started ({}).", webkit_automation_session_get_id(session));
}

}  // namespace

void enableAutomation(AutomationOptions options) {
  AutomationState& automation = state();
  automation.enabled = true;
  automation.options = std::move(options);
}

bool automationEnabled() { return state().enabled; }

void attachAutomation(WebKitWebView* view) {
  AutomationState& automation = state();
  if (!automation.enabled || !view) return;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The context's own flag also records that the signal is connected: views sharing a context
  // connect it once.
  if (!webkit_web_context_is_automation_allowed(context)) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automationStarted), nullptr);
  }
  if (automation.appView) return;
  automation.appView = view;
  g_signal_connect(view, "close", G_CALLBACK(viewClose), nullptr);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&automation.appView));
}

void resetAutomationForTesting() {
  AutomationState& automation = state();
  if (automation.appView) {
    // Must come before the state is overwritten, or the old view's finalisation would later null
    // the field, even if it held a newer view.
    g_object_remove_weak_pointer(G_OBJECT(automation.appView), reinterpret_cast<gpointer*>(&automation.appView));
  }
  automation = AutomationState{};
}

}  // namespace pelmora
