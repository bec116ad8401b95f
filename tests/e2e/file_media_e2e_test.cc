// The plmfile: loader end to end in the real web view: WebM videos (made here with GStreamer's
// videotestsrc ! vp8enc ! webmmux) from plmfile: URLs play and seek through the web process
// extension's media source; media the loader does not serve (missing, a link out of the root, an
// unknown root, a remote page or frame) fails with an error event; fetch() with a Range header
// (206 and those bytes, 416), the app's own page reading plmfile: bodies and images (requests
// that carry its "Origin: file://" or no Origin at all), and frames with an opaque origin inside
// it reading nothing at all.

#include "e2e_host.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

Json parsed(const std::string& text) { return Json::parse(text, nullptr, false); }

constexpr char kMediaConfig[] =
    "<widget id=\"org.pelmora.e2e.media\">"
    "<content src=\"file.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "</widget>";

// Lets every navigation load, so that a remote page really loads in the main frame.
class AllowEverything final : public PLMPlugin {
 public:
  explicit AllowEverything(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {}
  std::optional<bool> shouldOverrideLoadWithRequest(const PLMURLRequest&, int) override { return true; }
};

// A web server on 127.0.0.1 with a plain page, and a page for a frame that plays `src` (given in
// its query) and posts the outcome to its parent: "canplay" or "error".
class RemotePageServer {
 public:
  // `clip`: a file served as /clip.webm.
  explicit RemotePageServer(std::string clip = {}) : clip_(std::move(clip)) {
    server_.Get("/clip.webm", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(readFile(clip_), "video/webm");
    });
    server_.Get("/remote.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><html><body><p>remote</p></body></html>", "text/html");
    });
    server_.Get("/player.html", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><html><body><script>"
                           "const v = document.createElement('video'); v.muted = true;"
                           "v.oncanplay = () => parent.postMessage('canplay', '*');"
                           "v.onerror = () => parent.postMessage('error', '*');"
                           "v.src = new URLSearchParams(location.search).get('src'); document.body.appendChild(v);"
                           "</script></body></html>",
                           "text/html");
    });
    server_.set_keep_alive_timeout(1);  // stopping waits for the web view's open connection
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RemotePageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& page = "remote.html") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + page;
  }

 private:
  std::string clip_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class FileMediaE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox.emplace((home / "home").string(), host.packagePath());
    ASSERT_TRUE(sandbox->ensureCreated());
    host.platform.fileManager = &fileManager;
    host.platform.sandbox = &*sandbox;
    host.recreateController();
    ASSERT_TRUE(host.start());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
  fs::path documents() const { return sandbox->documentsDirectory(); }

  // A WebM of 3 seconds (90 frames of 160x120 at 30 fps) at `path`.
  static void makeClip(const fs::path& path) {
    const std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=90 ! "
                                "video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc ! webmmux ! filesink location=" +
                                path.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << "needs gst-launch-1.0 (gstreamer1.0-tools) with vp8enc and webmmux";
    ASSERT_GT(fs::file_size(path), 1000u);
  }

  // A page expression: a new muted <tag> of `src` that seeks to its middle once it can play.
  // It resolves when the seek is done, and rejects with "media error <code>" on its error event.
  static std::string playAndSeek(const std::string& tag, const std::string& src) {
    return R"(new Promise((resolve, reject) => {
      const v = document.createElement(')" + tag + R"(');
      v.muted = true;
      const events = [];
      v.onerror = () => reject(new Error('media error ' + (v.error && v.error.code)));
      v.addEventListener('canplay', () => {
        if (events.includes('canplay')) return;
        events.push('canplay');
        v.currentTime = v.duration / 2;
      });
      v.addEventListener('seeked', () => {
        events.push('seeked');
        resolve({ events, duration: v.duration, currentTime: v.currentTime, readyState: v.readyState });
      });
      v.src = ')" + src + R"(';
      document.body.appendChild(v);
    }))";
  }

  // The value of a page expression that gives a Promise: {"v": value} or {"e": error text}.
  Json settle(const std::string& expression, double seconds = 60) {
    host.evaluate("window.__settled = undefined; Promise.resolve().then(() => " + expression +
                  ").then((v) => { window.__settled = { v: v === undefined ? null : v }; },"
                  " (e) => { window.__settled = { e: String(e) }; }); 'started'");
    if (!host.waitFor("window.__settled", seconds)) return Json{{"e", "timed out"}};
    return parsed(host.json("window.__settled"));
  }

  fs::path home = fs::temp_directory_path() / ("pelmora-media-e2e-" + std::to_string(::getpid()));
  FileManagerPosix fileManager;
  std::optional<SandboxDirectories> sandbox;
  E2EHost host{kMediaConfig};
};

TEST_F(FileMediaE2E, AVideoPlaysAndSeeksFromAPlmfileURL) {
  ASSERT_NO_FATAL_FAILURE(makeClip(documents() / "clip.webm"));
  Json result = settle(playAndSeek("video", "plmfile://localhost/persistent/clip.webm"));
  ASSERT_TRUE(result.contains("v")) << result.dump();
  const Json& played = result["v"];
  EXPECT_EQ(played["events"], Json::array({"canplay", "seeked"}));
  const double duration = played["duration"].get<double>();
  EXPECT_NEAR(duration, 3.0, 0.5);
  EXPECT_NEAR(played["currentTime"].get<double>(), duration / 2, 0.5);
  EXPECT_GE(played["readyState"].get<int>(), 1);
}

TEST_F(FileMediaE2E, AnAudioPlaysAndSeeksFromAPlmfileURL) {
  // Ogg Vorbis, 3 seconds (132 buffers of 1024 samples at 44.1 kHz).
  const fs::path audio = documents() / "tone.ogg";
  const std::string command = "gst-launch-1.0 -q audiotestsrc num-buffers=132 ! audioconvert ! vorbisenc ! oggmux ! "
                              "filesink location=" + audio.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << "needs gst-launch-1.0 with vorbisenc and oggmux";
  Json result = settle(playAndSeek("audio", "plmfile://localhost/persistent/tone.ogg"));
  ASSERT_TRUE(result.contains("v")) << result.dump();
  EXPECT_EQ(result["v"]["events"], Json::array({"canplay", "seeked"}));
  const double duration = result["v"]["duration"].get<double>();
  EXPECT_NEAR(duration, 3.0, 0.5);
  EXPECT_NEAR(result["v"]["currentTime"].get<double>(), duration / 2, 0.5);
}

TEST_F(FileMediaE2E, ALargerVideoSeeksBackAndForthAndPlays) {
  // 10 MiB or so (noise at a high bitrate), so that every seek reads pieces far apart.
  const fs::path video = documents() / "snow.webm";
  const std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=300 pattern=snow ! "
                              "video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc target-bitrate=8000000 deadline=1 ! "
                              "webmmux ! filesink location=" + video.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_GT(fs::file_size(video), 4u << 20);
  Json result = settle(R"(new Promise((resolve, reject) => {
      const v = document.createElement('video');
      v.muted = true;
      const targets = [0.8, 0.2, 0.95, 0.5];
      const reached = [];
      v.onerror = () => reject(new Error('media error ' + (v.error && v.error.code)));
      const next = () => {
        if (reached.length === targets.length) {
          v.addEventListener('timeupdate', function played() {
            if (v.currentTime > reached[reached.length - 1] + 0.2) {
              v.removeEventListener('timeupdate', played);
              resolve({ duration: v.duration, reached, played: true });
            }
          });
          v.play().catch(reject);
          return;
        }
        v.currentTime = v.duration * targets[reached.length];
      };
      v.addEventListener('seeked', () => { reached.push(v.currentTime); next(); });
      v.addEventListener('canplay', next, { once: true });
      v.src = 'plmfile://localhost/persistent/snow.webm';
      document.body.appendChild(v);
    }))");
  ASSERT_TRUE(result.contains("v")) << result.dump();
  const double duration = result["v"]["duration"].get<double>();
  EXPECT_NEAR(duration, 10.0, 0.5);
  const std::vector<double> targets = {0.8, 0.2, 0.95, 0.5};
  ASSERT_EQ(result["v"]["reached"].size(), targets.size()) << result.dump();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    EXPECT_NEAR(result["v"]["reached"][i].get<double>(), duration * targets[i], 0.5) << i;
  }
  EXPECT_EQ(result["v"]["played"], true);
}

TEST_F(FileMediaE2E, VideosTakenAwayWhileTheyLoadLeaveNothingHanging) {
  ASSERT_NO_FATAL_FAILURE(makeClip(documents() / "clip.webm"));
  // Each is dropped at a different point of its loading; the host answers each read late, so
  // pipelines are torn down while a read waits for it. Then a new one plays.
  host.queue.delayMilliseconds = 300;
  Json result = settle(R"((async () => {
      const stages = ['loadstart', 'progress', 'loadedmetadata', 'canplay', 'seeking'];
      for (const stage of stages) {
        const v = document.createElement('video');
        v.muted = true;
        const dropped = new Promise((resolve) => v.addEventListener(stage, resolve, { once: true }));
        v.addEventListener('canplay', () => { if (stage === 'seeking') v.currentTime = v.duration / 2; }, { once: true });
        v.src = 'plmfile://localhost/persistent/clip.webm';
        document.body.appendChild(v);
        await Promise.race([dropped, new Promise((resolve) => setTimeout(resolve, 5000))]);
        v.removeAttribute('src');
        v.load();
        v.remove();
      }
      return stages.length;
    })())");
  ASSERT_EQ(result, (Json{{"v", 5}})) << result.dump();
  host.queue.delayMilliseconds = 0;
  Json played = settle(playAndSeek("video", "plmfile://localhost/persistent/clip.webm"), 30);
  ASSERT_TRUE(played.contains("v")) << played.dump();
  EXPECT_EQ(played["v"]["events"], Json::array({"canplay", "seeked"}));
}

TEST_F(FileMediaE2E, MediaTheLoaderDoesNotServeFailsWithAnErrorEvent) {
  // A real clip outside every root, and a link to it inside the persistent root.
  const fs::path outside = home / "outside.webm";
  ASSERT_NO_FATAL_FAILURE(makeClip(outside));
  fs::create_symlink(outside, documents() / "out.webm");
  struct Case {
    const char* what;
    const char* tag;
    const char* src;
  };
  for (const Case& c : {Case{"a missing file", "audio", "plmfile://localhost/persistent/missing.ogg"},
                        Case{"a link out of the root", "video", "plmfile://localhost/persistent/out.webm"},
                        Case{"an unknown root", "audio", "plmfile://localhost/nowhere/clip.webm"}}) {
    Json result = settle(playAndSeek(c.tag, c.src), 30);
    ASSERT_TRUE(result.contains("e")) << c.what << ": " << result.dump();
    EXPECT_TRUE(result["e"].get<std::string>().starts_with("Error: media error ")) << c.what << ": " << result.dump();
  }
}

TEST_F(FileMediaE2E, AVideoOfAPageThatIsNotTheAppsOwnGetsNoBytes) {
  ASSERT_NO_FATAL_FAILURE(makeClip(documents() / "clip.webm"));
  RemotePageServer server;
  host.controller->registerPlugin(std::make_shared<AllowEverything>(host.controller->webViewEngine()),
                                  "AllowEverything");
  host.evaluate("location.href = '" + server.url() + "'; 'ok'");
  ASSERT_TRUE(runUntil([&] { return host.engine().documentURL() &&
                                    host.engine().documentURL()->absoluteString() == server.url(); }, 20));
  ASSERT_TRUE(host.waitFor("document.body && document.body.textContent.includes('remote')", 20));
  // WebKit refuses the local scheme to a remote document; were a read to reach the host, the
  // loader would refuse it as well (its main document is not the app's page).
  Json result = settle(playAndSeek("video", "plmfile://localhost/persistent/clip.webm"), 30);
  ASSERT_TRUE(result.contains("e")) << result.dump();
  EXPECT_TRUE(result["e"].get<std::string>().starts_with("Error: media error ")) << result.dump();

  // Back on the app's own page (which the host loads: a remote page may not open a file page),
  // its media plays again.
  host.engine().loadRequest(PLMURLRequest(*Url::parse(host.pageURL("file.html"))));
  ASSERT_TRUE(host.waitFor("window.e2e && window.e2e.ready", 20));
  Json own = settle(playAndSeek("video", "plmfile://localhost/persistent/clip.webm"), 30);
  ASSERT_TRUE(own.contains("v")) << own.dump();
  EXPECT_EQ(own["v"]["events"], Json::array({"canplay", "seeked"}));
}

TEST_F(FileMediaE2E, AVideoOfARemoteFrameInTheAppsPageGetsNoBytes) {
  ASSERT_NO_FATAL_FAILURE(makeClip(documents() / "clip.webm"));
  RemotePageServer server;
  host.controller->registerPlugin(std::make_shared<AllowEverything>(host.controller->webViewEngine()),
                                  "AllowEverything");
  const std::string player = server.url("player.html?src=plmfile://localhost/persistent/clip.webm");
  Json result = settle("new Promise((resolve) => { addEventListener('message', (e) => resolve(e.data));"
                       " const f = document.createElement('iframe'); f.src = '" + player + "';"
                       " document.body.appendChild(f); })", 30);
  ASSERT_TRUE(result.contains("v")) << result.dump();
  EXPECT_EQ(result["v"], "error");
}

TEST_F(FileMediaE2E, MediaOfOtherSchemesStillPlays) {
  // The web processes allow one more scheme; the ones WebKit plays itself stay.
  ASSERT_NO_FATAL_FAILURE(makeClip(documents() / "clip.webm"));
  RemotePageServer server((documents() / "clip.webm").string());
  Json result = settle(playAndSeek("video", server.url("clip.webm")), 30);
  ASSERT_TRUE(result.contains("v")) << result.dump();
  EXPECT_EQ(result["v"]["events"], Json::array({"canplay", "seeked"}));
}

TEST_F(FileMediaE2E, FetchWithARangeGetsThoseBytes) {
  std::ofstream(documents() / "digits.txt") << "0123456789";
  Json result = settle(R"(Promise.all(['bytes=2-5', 'bytes=7-', 'bytes=-3', 'bytes=20-', null].map((range) =>
      fetch('plmfile://localhost/persistent/digits.txt', range ? { headers: { Range: range } } : {})
        .then((r) => r.text().then((body) => ({ status: r.status, body,
          contentRange: r.headers.get('Content-Range'), acceptRanges: r.headers.get('Accept-Ranges') }))))))");
  ASSERT_TRUE(result.contains("v")) << result.dump();
  const Json& answers = result["v"];
  ASSERT_EQ(answers.size(), 5u) << result.dump();
  EXPECT_EQ(answers[0], (Json{{"status", 206}, {"body", "2345"}, {"contentRange", "bytes 2-5/10"}, {"acceptRanges", "bytes"}}));
  EXPECT_EQ(answers[1]["status"], 206);
  EXPECT_EQ(answers[1]["body"], "789");
  EXPECT_EQ(answers[2]["body"], "789");
  EXPECT_EQ(answers[2]["contentRange"], "bytes 7-9/10");
  EXPECT_EQ(answers[3]["status"], 416);
  EXPECT_EQ(answers[3]["body"], "");
  EXPECT_EQ(answers[3]["contentRange"], "bytes */10");
  EXPECT_EQ(answers[4]["status"], 200);
  EXPECT_EQ(answers[4]["body"], "0123456789");
  EXPECT_EQ(answers[4]["acceptRanges"], "bytes");
}

TEST_F(FileMediaE2E, TheAppsOwnPageReadsPlmfileBodiesAndImages) {
  std::ofstream(documents() / "secret.txt") << "local secret";
  // A 1x1 PNG for the image probe.
  const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 0x49, 0x48, 0x44, 0x52,
                               0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 0x1F, 0x15, 0xC4, 0x89, 0, 0, 0, 0x0D, 0x49,
                               0x44, 0x41, 0x54, 0x78, 0x9C, 0x62, 0, 1, 0, 0, 5, 0, 1, 0x0D, 0x0A, 0x2D, 0xB4, 0, 0,
                               0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  std::ofstream(documents() / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);

  // The app's own page reads both.
  Json own = settle(R"(Promise.all([
      fetch('plmfile://localhost/persistent/secret.txt').then((r) => r.text()),
      new Promise((resolve) => { const i = new Image(); i.onload = () => resolve('loaded');
        i.onerror = () => resolve('failed'); i.src = 'plmfile://localhost/persistent/pic.png'; })]))");
  ASSERT_TRUE(own.contains("v")) << own.dump();
  EXPECT_EQ(own["v"], Json::array({"local secret", "loaded"}));

}

// Each way a document reads the app's files, posted to the top page as {name, xhr, fetch, pixels,
// image, video}: the body or "refused", the pixel bytes or "refused" (also when the canvas is
// tainted), "loaded" or "refused".
constexpr char kReadProbe[] = R"(<script>
(async () => {
  const file = 'plmfile://localhost/persistent/';
  const out = { name: window.name };
  const settle = (start) => new Promise(start).catch(() => 'refused');
  out.xhr = await settle((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open('GET', file + 'secret.txt');
    x.onload = () => (x.status === 200 ? resolve(x.responseText) : reject());
    x.onerror = reject;
    x.send();
  });
  out.fetch = await settle((resolve, reject) => fetch(file + 'secret.txt').then((r) => r.text()).then(resolve, reject));
  out.pixels = await settle((resolve, reject) => {
    const image = new Image();
    image.crossOrigin = 'anonymous';
    image.onload = () => {
      const canvas = document.createElement('canvas');
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      try { resolve(Array.from(context.getImageData(0, 0, 1, 1).data).join(',')); } catch (e) { reject(e); }
    };
    image.onerror = reject;
    image.src = file + 'pic.png?cors';
  });
  out.image = await settle((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve('loaded');
    image.onerror = reject;
    image.src = file + 'pic.png';
  });
  out.video = await settle((resolve, reject) => {
    const video = document.createElement('video');
    video.muted = true;
    video.oncanplay = () => resolve('loaded');
    video.onerror = reject;
    video.src = file + 'clip.webm';
    document.body.appendChild(video);
  });
  top.postMessage(JSON.stringify(out), '*');
})();
</script>)";

TEST_F(FileMediaE2E, AFrameWithAnOpaqueOriginReadsNoneOfTheAppsFiles) {
  std::ofstream(documents() / "secret.txt") << "local secret";
  // A 1x1 PNG of one opaque red pixel.
  const unsigned char png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                               0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78,
                               0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xC9, 0xFE, 0x92,
                               0xEF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  std::ofstream(documents() / "pic.png", std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
  ASSERT_NO_FATAL_FAILURE(makeClip(documents() / "clip.webm"));
  const std::string probePage = std::string("<!doctype html><body>") + kReadProbe + "</body>";
  std::ofstream(fs::path(host.packagePath()) / "www" / "probe.html") << probePage;
  host.controller->registerPlugin(std::make_shared<AllowEverything>(host.controller->webViewEngine()),
                                  "AllowEverything");
  host.evaluate("window.probePage = " + Json(probePage).dump() + "; 'ok'");

  // A frame named `name` set up by `setup` (on the frame f), and what its probe read.
  auto probe = [&](const std::string& name, const std::string& setup) {
    return settle("new Promise((resolve) => {"
                  " const heard = (e) => { const r = JSON.parse(e.data); if (r.name !== '" + name + "') return;"
                  "   removeEventListener('message', heard); resolve(r); };"
                  " addEventListener('message', heard);"
                  " const f = document.createElement('iframe'); f.name = '" + name + "'; " + setup +
                  " document.body.appendChild(f); })",
                  60);
  };
  const Json refused = {{"xhr", "refused"}, {"fetch", "refused"}, {"pixels", "refused"},
                        {"image", "refused"}, {"video", "refused"}};
  struct Case {
    const char* name;
    const char* setup;
  };
  for (const Case& c : {
           Case{"sandboxed-srcdoc", "f.sandbox = 'allow-scripts'; f.srcdoc = probePage;"},
           Case{"sandboxed-package-page", "f.sandbox = 'allow-scripts'; f.src = 'probe.html';"},
           Case{"sandboxed-blob", "f.sandbox = 'allow-scripts';"
                                  " f.src = URL.createObjectURL(new Blob([probePage], { type: 'text/html' }));"},
           Case{"data", "f.src = 'data:text/html,' + encodeURIComponent(probePage);"},
       }) {
    Json result = probe(c.name, c.setup);
    ASSERT_TRUE(result.contains("v")) << c.name << ": " << result.dump();
    Json read = result["v"];
    read.erase("name");
    EXPECT_EQ(read, refused) << c.name;
  }

  // A frame of the app's own page, of its origin, reads them all, as the page does.
  const Json readAll = {{"xhr", "local secret"}, {"fetch", "local secret"}, {"pixels", "255,0,0,255"},
                        {"image", "loaded"}, {"video", "loaded"}};
  Json own = probe("package-page", "f.src = 'probe.html';");
  ASSERT_TRUE(own.contains("v")) << own.dump();
  own["v"].erase("name");
  EXPECT_EQ(own["v"], readAll);

  // The rule outlives the web process (its compiled store is gone by now): a new one gets it.
  webkit_web_view_terminate_web_process(host.webView().webKitWebView());
  host.engine().loadRequest(PLMURLRequest(*Url::parse(host.pageURL("file.html"))));
  ASSERT_TRUE(host.waitFor("window.e2e && window.e2e.ready", 30));
  host.evaluate("window.probePage = " + Json(probePage).dump() + "; 'ok'");
  Json again = probe("sandboxed-srcdoc-again", "f.sandbox = 'allow-scripts'; f.srcdoc = probePage;");
  ASSERT_TRUE(again.contains("v")) << again.dump();
  again["v"].erase("name");
  EXPECT_EQ(again["v"], refused);
}

}  // namespace
}  // namespace pelmora::e2e
