// Who may reach the bridge, in the real web view: hostile frames of every kind, and a remote
// page in the main frame, try both nudges and nothing of theirs runs; the app's own calls go on
// working in both nudge modes.

#include "harness.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace pelmora::e2e {
namespace {

// Lets every navigation load, so that the hostile documents really load.
class AllowEverything final : public PLMPlugin {
 public:
  explicit AllowEverything(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {}
  std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest&, int) override { return true; }
};

// A web server on 127.0.0.1 serving the hostile page.
class HostileServer {
 public:
  explicit HostileServer(std::string script) : script_(std::move(script)) {
    server_.Get("/hostile.html", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><html><body><p>remote</p><script>" + script_ + "</script></body></html>",
                           "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HostileServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hostile.html"; }

 private:
  std::string script_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class BridgeAccessE2E : public ::testing::Test {
 protected:
  BridgeAccessE2E() : script(readFile(std::filesystem::path(PELMORA_SOURCE_DIR) / "tests/e2e/pages/hostile.js")),
                      server(script) {}

  void SetUp() override {
    ASSERT_TRUE(host.start());
    host.controller->registerPlugin(std::make_shared<AllowEverything>(host.controller->webViewEngine()),
                                    "AllowEverything");
    outside = std::filesystem::temp_directory_path() / ("pelmora-outside-" + std::to_string(::getpid()) + ".html");
    std::ofstream(outside) << "<!doctype html><html><body><script>" << script << "</script></body></html>";
    log.clear();
  }
  void TearDown() override { std::filesystem::remove(outside); }

  // The app's own calls, in both nudge modes.
  void expectTheAppsCallsWork() {
    for (const char* mode : {"message", "iframe"}) {
      ASSERT_EQ(host.evaluate(std::string("e2e.setMode('") + mode + "')"), mode);
      const std::string key = std::string("own-") + mode;
      host.evaluate("e2e.burst('" + key + "', 20)");
      ASSERT_TRUE(host.waitFor("e2e.results['" + key + "'].done", 30)) << mode;
      EXPECT_EQ(host.json("e2e.results['" + key + "'].got.length"), "20") << mode;
    }
  }
  bool hostileCallRan() const { return !log.startingWith("ERROR: Plugin 'HostileProbe' not found").empty(); }

  std::string script;
  HostileServer server;
  E2EApp host;
  testing::LogCapture& log = host.log;
  std::filesystem::path outside;
};

std::string jsString(const std::string& text) { return Json(text).dump(); }

TEST_F(BridgeAccessE2E, HostileFramesOfEveryKindReachNothingAndTheAppKeepsWorking) {
  expectTheAppsCallsWork();
  const std::string inline_ = jsString("<!doctype html><html><body><script>" + script + "</script></body></html>");
  const std::vector<std::pair<std::string, std::string>> frames = {
      {"sandboxed srcdoc", "f.setAttribute('sandbox','allow-scripts'); f.srcdoc=" + inline_ + ";"},
      {"data:", "f.src='data:text/html,'+encodeURIComponent(" + inline_ + ");"},
      {"sandboxed blob:", "f.setAttribute('sandbox','allow-scripts');"
                          "f.src=URL.createObjectURL(new Blob([" + inline_ + "],{type:'text/html'}));"},
      {"remote, with a blob: frame of its own", "f.src=" + jsString(server.url()) + ";"},
      {"file outside the package", "f.src=" + jsString("file://" + outside.string()) + ";"},
  };
  for (const auto& [kind, setup] : frames) {
    log.clear();
    host.evaluate("(function(){var f=document.createElement('iframe');f.id='hostile';" + setup +
                  "f.onload=function(){f.dataset.loaded='1'};document.body.appendChild(f);return 'ok'})()");
    if (kind == "file outside the package") {
      // File pages share one origin, so such a page never loads in a frame at all.
      EXPECT_TRUE(runUntil([&] { return !log.startingWith("ERROR: Refused to load file://").empty(); }, 20)) << kind;
    } else {
      EXPECT_TRUE(host.waitFor("document.getElementById('hostile').dataset.loaded", 20)) << kind;
    }
    runFor(0.5);  // the frame's late vuro navigation, and anything it set going
    EXPECT_FALSE(hostileCallRan()) << kind;
    host.evaluate("document.getElementById('hostile').remove(); 'ok'");
    expectTheAppsCallsWork();
  }
}

TEST_F(BridgeAccessE2E, AnAllowedRemotePageInTheMainFrameReachesNothing) {
  host.evaluate("location.href = " + jsString(server.url()) + "; 'ok'");
  ASSERT_TRUE(runUntil([&] { return host.engine().documentURL() &&
                                    host.engine().documentURL()->absoluteString() == server.url(); }, 20));
  ASSERT_TRUE(host.waitFor("document.title === 'hostile-done'", 20));
  runFor(0.5);
  EXPECT_FALSE(hostileCallRan());
  // A top-level page has the byte channel, whoever it is from; what it posts is refused too.
  EXPECT_EQ(host.evaluate("typeof window.pelmoraByteChannel"), "object");
  EXPECT_FALSE(log.startingWith("ERROR: Refused calls from " + server.url()).empty())
      << "the relay of the top frame delivered, and the host refused";

  host.evaluate("location.href = " + jsString(host.pageURL()) + "; 'ok'");
  if (!host.waitFor("window.e2e && window.e2e.ready", 20)) {
    // A remote page may not open a file page; the host loads the app again.
    host.engine().loadRequest(PLMURLRequest(*Url::parse(host.pageURL())));
    ASSERT_TRUE(host.waitFor("window.e2e && window.e2e.ready", 20));
  }
  expectTheAppsCallsWork();
}

}  // namespace
}  // namespace pelmora::e2e
