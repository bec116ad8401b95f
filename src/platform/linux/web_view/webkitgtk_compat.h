#pragma once
// WebKitGTK API differences, in one place. The backend builds against webkit2gtk-4.1 (the GTK 3
// API); where that API differs from the GTK 4 one (webkitgtk-6.0) or changed between releases,
// the difference is bridged here.

#include <webkit2/webkit2.h>

namespace pelmora::webkitgtk_compat {

// The value a page posted to a script message handler. In the GTK 3 API the
// "script-message-received" signal hands over a WebKitJavascriptResult; the GTK 4 API hands
// over the JSCValue itself.
#if WEBKIT_CHECK_VERSION(2, 22, 0) && !defined(WEBKIT_API_VERSION_6)
using ScriptMessage = WebKitJavascriptResult;
inline JSCValue* scriptMessageValue(ScriptMessage* message) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return message ? webkit_javascript_result_get_js_value(message) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
}
#else
using ScriptMessage = JSCValue;
inline JSCValue* scriptMessageValue(ScriptMessage* message) { return message; }
#endif

// The navigation action of a navigation policy decision.
inline WebKitNavigationAction* navigationAction(WebKitPolicyDecision* decision) {
  return webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

}  // namespace pelmora::webkitgtk_compat
