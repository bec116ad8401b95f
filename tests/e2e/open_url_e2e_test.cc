// Open-URL forwarding end to end: PLMHandleOpenURL in a real host and page, and the `pelmora`
// program itself opened with a URL, cold and through a running instance.

#include "harness.h"
#include "plugins/handle_open_url/handle_open_url.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kOpenURLConfig[] =
    "<widget id=\"org.pelmora.e2e.openurl\">"
    "<content src=\"open_url.html\"/>"
    "<feature name=\"HandleOpenURL\"><param name=\"ios-package\" value=\"PLMHandleOpenURL\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "</widget>";

// Characters that end or escape a script string literal, end a line, or close a script element.
const std::string kHostileText = "myscheme://x/\");window.pwned=1;//'+(window.pwned=2)+'\\\"\n\r\u2028\u2029</script>";

void openURL(const Url& url) { NotificationCenter::defaultCenter().post(kPLMPluginHandleOpenURLNotification, nullptr, url); }

TEST(OpenURLE2E, URLsBeforeTheFirstLoadAreHeldAndTheLatestArrivesOnce) {
  E2EApp host{AppOptions(kOpenURLConfig)};
  host.controller->viewDidLoad();
  openURL(*Url::parse("myscheme://first"));
  openURL(*Url::parse("myscheme://second?item=42"));
  ASSERT_TRUE(host.waitFor("window.openURLs && window.openURLs.callback.length >= 1", 30));
  runFor(0.3);  // a second delivery would have come by now
  EXPECT_EQ(host.json("window.openURLs"),
            R"({"global":["myscheme://second?item=42"],"callback":["myscheme://second?item=42"]})");
}

TEST(OpenURLE2E, AURLAfterTheLoadArrivesAtOnceAndAReloadForwardsNothingAgain) {
  E2EApp host{AppOptions(kOpenURLConfig)};
  ASSERT_TRUE(host.start());
  openURL(*Url::parse("myscheme://later/path#frag"));
  ASSERT_TRUE(host.waitFor("window.openURLs.callback.length >= 1", 20));
  EXPECT_EQ(host.json("window.openURLs"), R"({"global":["myscheme://later/path#frag"],"callback":["myscheme://later/path#frag"]})");

  const int loads = host.pageLoads;
  host.evaluate("location.reload(); 'reloading'");
  ASSERT_TRUE(runUntil([&] { return host.pageLoads > loads; }, 20));
  ASSERT_TRUE(host.waitFor("window.e2e && window.e2e.ready", 20));
  runFor(0.3);
  EXPECT_EQ(host.json("window.openURLs"), R"({"global":[],"callback":[]})");
}

TEST(OpenURLE2E, AHostileURLArrivesIntactAndRunsNothing) {
  E2EApp host{AppOptions(kOpenURLConfig)};
  ASSERT_TRUE(host.start());
  // The raw text, as no URL parser would let through, straight into the script.
  host.engine().evaluateJavaScript(PLMHandleOpenURL::openURLScript(kHostileText), nullptr);
  // The same text as a URL the host was asked to open: what URLs cannot hold arrives encoded.
  const Url asURL = *Url::parse(kHostileText, Url::InvalidCharacters::Encode);
  openURL(asURL);
  ASSERT_TRUE(host.waitFor("window.openURLs.callback.length >= 2", 20));
  EXPECT_EQ(host.json("window.openURLs.global"), Json::array({kHostileText, asURL.absoluteString()}).dump());
  EXPECT_EQ(host.json("window.openURLs.callback"), Json::array({kHostileText, asURL.absoluteString()}).dump());
  EXPECT_EQ(host.json("[typeof window.pwned, e2e.errors]"), R"(["undefined",[]])");
}

TEST(OpenURLE2E, APageWithoutHandlersIsLeftAlone) {
  E2EApp host;
  ASSERT_TRUE(host.start());
  host.controller->registerPlugin(std::make_shared<PLMHandleOpenURL>(host.controller->webViewEngine()), "PLMHandleOpenURL");
  NotificationCenter::defaultCenter().post(kPLMPageDidLoadNotification, nullptr, 0);
  openURL(*Url::parse("myscheme://nobody-listens"));
  runFor(0.3);
  EXPECT_EQ(host.json("[document.getElementById('marker').textContent, e2e.errors]"), R"(["index",[]])");
}

// ----- the `pelmora` program -----------------------------------------------------------------

// An app package for `pelmora run` in `home`. Its page exits the program once it has been handed
// a URL: status 0 when the URL is `expected` (and both the global function and the library's
// callback saw it, and nothing was injected), 3 otherwise, writing what it saw as the exit text.
fs::path openURLApp(const ProgramHome& home, const std::string& expected) {
  static int counter = 0;
  // No <widget id>: the id comes from the folder, unique per run (the D-Bus name below).
  return home.package(
      "openurlapp" + std::to_string(::getpid()) + "x" + std::to_string(++counter),
      "<widget><content src=\"index.html\"/>"
      "<feature name=\"HandleOpenURL\"><param name=\"ios-package\" value=\"PLMHandleOpenURL\"/>"
      "<param name=\"onload\" value=\"true\"/></feature>"
      "<feature name=\"App\"><param name=\"ios-package\" value=\"PLMApp\"/></feature></widget>",
      {{"www/index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"pelmora.js\"></script><script>\n"
        "const expected = " + Json(expected).dump() + ";\n"
        "let viaCallback = null;\n"
        "pelmora.app.onOpenURL((url) => { viaCallback = url; });\n"
        "function handleOpenURL(url) {\n"
        "  setTimeout(() => {\n"
        "    const ok = url === expected && viaCallback === url && window.pwned === undefined;\n"
        "    pelmora.app.exit(ok ? 0 : 3, JSON.stringify({url: url, callback: viaCallback, pwned: window.pwned}));\n"
        "  }, 0);\n"
        "}\n"
        "</script></head><body>open URL app</body></html>"}});
}

TEST(OpenURLProgramE2E, AColdStartWithAURLHandsItToThePage) {
  ProgramHome home;
  const ProgramRun outcome = home.runSelfTest(openURLApp(home, "myscheme://x"), {"myscheme://x"});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find(R"({"url":"myscheme://x","callback":"myscheme://x"})"), std::string::npos)
      << outcome.output;
}

TEST(OpenURLProgramE2E, AHostileURLGivenAtStartArrivesIntactAndRunsNothing) {
  const std::string hostile = "myscheme://x/\");window.pwned=1;//'+(window.pwned=2)+'\\</script>\u2028";
  const std::string arrives = Url::parse(hostile, Url::InvalidCharacters::Encode)->absoluteString();
  ProgramHome home;
  const ProgramRun outcome = home.runSelfTest(openURLApp(home, arrives), {hostile});
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("\"url\":" + Json(arrives).dump()), std::string::npos) << outcome.output;
}

// The bus name of a running instance: a second launch hands its URL over D-Bus.
bool nameHasOwner(const std::string& name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  bool owned = false;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

TEST(OpenURLProgramE2E, ASecondLaunchHandsItsURLToTheRunningInstance) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "needs a D-Bus session bus (run under dbus-run-session)";
  ProgramHome home;
  const fs::path app = openURLApp(home, "myscheme://second-launch?n=2");
  const std::string busName = "org.pelmora." + app.filename().string();
  RunningProgram running = home.start(app, {"--timeout", "90"});
  ASSERT_TRUE(runUntil([&] { return nameHasOwner(busName); }, 30)) << "the first instance never took " << busName;
  // Give the first page time to load, so that the URL meets a loaded page (a URL that comes
  // earlier is held, which ends the same way).
  runFor(2);
  const ProgramRun second = home.run(app, {}, 90, {"myscheme://second-launch?n=2"});
  EXPECT_EQ(second.status, 0) << "the second launch only hands the URL on";
  const ProgramRun first = running.finish(120);
  EXPECT_EQ(first.status, 0) << "the running instance's page did not get the URL";
}

}  // namespace
}  // namespace pelmora::e2e
