#pragma once
// WebDriver automation of the app's own web view (`pelmora run --automation APP`).
//
// WebKit's WebDriver server (WebKitWebDriver) starts the program with WEBKIT_INSPECTOR_SERVER
// set, connects to it and asks for an automation session. With automation on:
//   - the app's web context allows automation (webkit_web_context_set_automation_allowed),
//     and its "automation-started" signal names the session "pelmora" with the host's version,
//     which WebDriver matches against the client's browserName;
//   - every web view is made as controlled by automation, and a session's request for a browsing
//     context ("create-web-view") is answered with the app's web view, the first one made, so
//     the session drives the app as it really runs, with its services; a request for a further
//     window or tab gets none (the app has one web view);
//   - when the session ends (the client deletes it), the program is told (sessionEnded), and the
//     host ends the app.
// Without it, none of this is on: no context allows automation and no view is controlled.
// Everything here runs on the main thread.

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace pelmora {

struct AutomationOptions {
  // What WebDriver's capabilities name the browser.
  std::string browserName = "pelmora";
  // "MAJOR.MINOR.MICRO", WebDriver's browserVersion.
  std::string version;
  // Runs once when the automation session ends.
  std::function<void()> sessionEnded;
};

// Turns automation on for the web views made after this. Process-wide; call before the first
// web view exists.
void enableAutomation(AutomationOptions options);

// Whether automation is on.
bool automationEnabled();

// For the web view backend, with each new web view when automation is on: allows automation on
// its context (the first time) and takes the first view as the one sessions drive.
void attachAutomation(WebKitWebView* view);

// For tests: automation off again, nothing attached.
void resetAutomationForTesting();

}  // namespace pelmora
