// Round trips through the bridge in the real WebKitGTK web view, against a bare WebKit round
// trip measured in the same run:
//   (a)  page -> echo plugin -> page callback, one call at a time, nudged by the hidden frame
//        navigating to "vuro:";
//   (a') the same, nudged by the "pelmoraNudge" script message;
//   (b)  bare WebKit: a script message posted to native, native evaluating a script back;
//   (c)  10,000 calls queued at once, until the last callback has run.
// Each figure is the median of several rounds, timed in the page (performance.now()).
//
// Usage: xvfb-run -a webview_roundtrip_bench [round trips per round, default 2000] [measurement names, comma-separated]
// Ends with one `name: value` line per headline figure.

#include "e2e/e2e_host.h"
#include "support/process_stats.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::e2e;

namespace {

constexpr int kRounds = 11;
constexpr int kQueuedCalls = 10000;

// The isolated world of the step floors' relay, and its script: it takes "bench-relay" events
// and posts their text with the document's location, as the bridge's relay does; for
// "bench-relay-reply" events it posts to a handler with a reply and hands the reply back to the
// page as a "bench-relay-answer" event.
constexpr char kStepWorld[] = "bench-steps";
constexpr char kStepRelay[] =
    "(function(){var h=window.webkit.messageHandlers;"
    "document.addEventListener('bench-relay',function(e){e.preventDefault();"
    "h.benchRelay.postMessage({location:String(location.href),body:e.detail});},true);"
    "document.addEventListener('bench-relay-reply',function(e){e.preventDefault();"
    "h.benchRelayReply.postMessage({location:String(location.href),body:e.detail}).then(function(t){"
    "document.dispatchEvent(new CustomEvent('bench-relay-answer',{detail:t}));});},true);})();";
// The page's half of the step floors: n round trips, each sent by `post` and ended by e2e.pong().
constexpr char kStepPage[] =
    "e2e.trips = function (key, n, post) {"
    "  const r = (e2e.results[key] = { count: 0, done: false });"
    "  const started = performance.now();"
    "  e2e.pong = function () {"
    "    r.count++;"
    "    if (r.count < n) post(r.count);"
    "    else { r.ms = performance.now() - started; r.done = true; }"
    "  };"
    "  post(0);"
    "};"
    "e2e.posts = {"
    "  unique: (i) => window.webkit.messageHandlers.e2ePingUnique.postMessage(i),"
    "  microtask: (i) => queueMicrotask(() => window.webkit.messageHandlers.e2ePing.postMessage(JSON.stringify([['Echo.' + i, 'Echo', 'echo', [i]]]))),"
    "  relay: (i) => document.dispatchEvent(new CustomEvent('bench-relay', { cancelable: true, detail: String(i) })),"
    "  reply: (i) => window.webkit.messageHandlers.e2eReply.postMessage(i).then(() => e2e.pong()),"
    "  relayReply: (i) => document.dispatchEvent(new CustomEvent('bench-relay-reply', { cancelable: true, detail: String(i) })),"
    "  channelAnswer: (i) => window.pelmoraByteChannel.post('[' + i + ']', [], () => e2e.pong()),"
    "  channelAnswerMicrotask: (i) => window.pelmoraByteChannel.post('[' + i + ']', [], () => queueMicrotask(() => e2e.pong())),"
    "  channelAnswerEvent: (i) => window.pelmoraByteChannel.post('[' + i + ']', [], (t) => e2e.answers.dispatchEvent(new CustomEvent('answer', { detail: t }))),"
    "};"
    "document.addEventListener('bench-relay-answer', () => e2e.pong());"
    "e2e.answers = new EventTarget();"
    "e2e.answers.addEventListener('answer', () => queueMicrotask(() => e2e.pong()));"
    "'ok'";

gboolean answerReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void evaluatePong(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "e2e.pong()", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Runs `start` (a page call that fills e2e.results[key]) and answers its time in milliseconds.
double timedRound(E2EHost& host, const std::string& key, const std::string& start) {
  host.evaluate(start);
  // Polled seldom, so that the polls hardly compete with the round trips being timed.
  if (!host.waitFor("e2e.results['" + key + "'] && e2e.results['" + key + "'].done", 300, 0.25)) {
    std::fprintf(stderr, "%s did not finish\n", key.c_str());
    std::exit(1);
  }
  return std::stod(host.evaluate("String(e2e.results['" + key + "'].ms)").value_or("0"));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One measured kind of round trip: the script that starts a round (it fills e2e.results[key])
// and how many calls or round trips a round makes.
struct Measurement {
  std::string name;
  int count;
  std::function<std::string(const std::string& key)> start;
  std::vector<double> rates;
  // Around each round: what the measurement needs of the host, and putting it back.
  std::function<void()> before = nullptr;
  std::function<void()> after = nullptr;
  // CPU seconds the host and its web process spent in the measured rounds.
  double hostCpu = 0, webCpu = 0;
  // For the calls queued at once: the page's time to make them and to the first result (ms).
  std::vector<double> execMs, firstMs;
};

// Runs every measurement once per round, interleaved round by round (so that a change in the
// machine's load falls on all of them alike), after one warm-up round; fills their rates.
void measureInterleaved(E2EHost& host, std::vector<Measurement>& measurements) {
  const pid_t web = bench::webProcessOfThisHost();
  for (int round = -1; round < kRounds; ++round) {
    for (Measurement& m : measurements) {
      const std::string key = m.name + (round < 0 ? std::string("_warmup") : std::to_string(round));
      if (m.before) m.before();
      const double hostBefore = bench::cpuSecondsOf(::getpid()), webBefore = bench::cpuSecondsOf(web);
      const double ms = timedRound(host, key, m.start(key));
      if (round >= 0) {
        m.hostCpu += bench::cpuSecondsOf(::getpid()) - hostBefore;
        m.webCpu += bench::cpuSecondsOf(web) - webBefore;
      }
      if (m.after) m.after();
      if (round >= 0) m.rates.push_back(m.count / (ms / 1000.0));
      if (round >= 0 && m.name == "queued") {
        m.execMs.push_back(std::stod(host.evaluate("String(e2e.results['" + key + "'].execMs)").value_or("0")));
        m.firstMs.push_back(std::stod(host.evaluate("String(e2e.results['" + key + "'].firstMs)").value_or("0")));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run the benchmark under xvfb-run -a.\n");
    return 77;
  }
  const int roundTrips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::string n = std::to_string(roundTrips);
  const char* experiment = std::getenv("EXPERIMENT");

  // The bridge's own log lines would time the terminal, not the bridge.
  struct QuietLog final : Log {
    void write(std::string_view) override {}
  } quiet;
  Log* previous = setLogSink(&quiet);

  E2EHost host;
  if (!host.start()) {
    setLogSink(previous);
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }

  if (experiment) {
    std::printf("%s\n", host.evaluate(readFile(experiment)).value_or("?").c_str());
    return 0;
  }
  // (b) The bare round trip: message in, evaluation out, nothing else.
  WebKitGTKWebView& view = host.webView();
  view.setScriptMessageHandler("e2ePing", [&view](const std::string&) { view.evaluateJavaScript("e2e.pong()", nullptr); });

  // The steps between the bare round trip and the bridge's, each a floor of its own:
  //   (b1) the evaluation back is a script of its own each time (as every result's is);
  //   (b2) the message is posted from a microtask, with a batch-like text;
  //   (b3) the page hands its text to a relay in an isolated world, which posts it with the
  //        document's location (as the bridge's relay does);
  //   (b4) the answer comes back as the message's reply instead of an evaluation;
  //   (b5) (b3) and (b4) together: relay there, reply back, an event into the page.
  WebKitWebView* webKitView = view.webKitWebView();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webKitView);
  int unique = 0;
  view.setScriptMessageHandler("e2ePingUnique", [&view, &unique](const std::string&) {
    view.evaluateJavaScript("e2e.pong(" + std::to_string(++unique) + ")", nullptr);
  });
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "e2eReply", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::e2eReply", G_CALLBACK(answerReply), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "benchRelay", kStepWorld);
  g_signal_connect(content, "script-message-received::benchRelay", G_CALLBACK(evaluatePong), webKitView);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchRelayReply", kStepWorld);
  g_signal_connect(content, "script-message-with-reply-received::benchRelayReply", G_CALLBACK(answerReply), nullptr);
  webkit_web_view_evaluate_javascript(webKitView, kStepRelay, -1, kStepWorld, nullptr, nullptr, nullptr, nullptr);
  if (host.evaluate(kStepPage) != std::optional<std::string>("ok")) {
    setLogSink(previous);
    std::fprintf(stderr, "the step floors did not load\n");
    return 1;
  }
  const auto steps = [&](const std::string& post) {
    return [&n, post](const std::string& key) { return "e2e.trips('" + key + "', " + n + ", e2e.posts." + post + ")"; };
  };
  const auto bridge = [&n](const std::string& mode) {
    return [&n, mode](const std::string& key) {
      return "e2e.setMode('" + mode + "'); e2e.sequence('" + key + "', " + n + ")";
    };
  };
  std::vector<Measurement> measurements = {
      {"bare", roundTrips, [&n](const std::string& key) { return "e2e.pingPong('" + key + "', " + n + ")"; }, {}},
      {"unique", roundTrips, steps("unique"), {}},
      {"microtask", roundTrips, steps("microtask"), {}},
      {"relay", roundTrips, steps("relay"), {}},
      {"reply", roundTrips, steps("reply"), {}},
      {"relay_reply", roundTrips, steps("relayReply"), {}},
      {"channel_answer", roundTrips, steps("channelAnswer"), {},
       [&view] {
         view.setByteBatchHandler([](ByteBatch batch) { if (batch.answer) batch.answer("[]"); }, 0);
       },
       [&view, engineHandler = view.byteBatchHandler(), limit = view.maxByteBatchBytes()] {
         view.setByteBatchHandler(engineHandler, limit);
       }},
      {"channel_answer_microtask", roundTrips, steps("channelAnswerMicrotask"), {},
       [&view] {
         view.setByteBatchHandler([](ByteBatch batch) { if (batch.answer) batch.answer("[]"); }, 0);
       },
       [&view, engineHandler = view.byteBatchHandler(), limit = view.maxByteBatchBytes()] {
         view.setByteBatchHandler(engineHandler, limit);
       }},
      {"channel_answer_event", roundTrips, steps("channelAnswerEvent"), {},
       [&view] {
         view.setByteBatchHandler([](ByteBatch batch) { if (batch.answer) batch.answer("[]"); }, 0);
       },
       [&view, engineHandler = view.byteBatchHandler(), limit = view.maxByteBatchBytes()] {
         view.setByteBatchHandler(engineHandler, limit);
       }},
      {"iframe", roundTrips, bridge("iframe"), {}},
      {"message", roundTrips, bridge("message"), {}},
      {"queued", kQueuedCalls, [](const std::string& key) {
         return "e2e.setMode('message'); e2e.burst('" + key + "', " + std::to_string(kQueuedCalls) + ")";
       }, {}},
  };
  if (argc > 2) {  // one measurement alone, for profiling
    const std::string wanted = std::string(",") + argv[2] + ",";
    std::erase_if(measurements, [&](const Measurement& m) { return wanted.find("," + m.name + ",") == std::string::npos; });
    if (measurements.empty()) {
      std::fprintf(stderr, "no measurement named %s\n", argv[2]);
      return 1;
    }
  }
  measureInterleaved(host, measurements);
  setLogSink(previous);
  std::map<std::string, double> r;
  for (const Measurement& m : measurements) r[m.name] = median(m.rates);
  // CPU per round trip (or call) of each process, all threads, over every measured round: the
  // polls of the page's results are in it too, alike for every measurement.
  std::printf("CPU per round trip, host + web process (us):");
  for (const Measurement& m : measurements) {
    const double each = 1e6 / (static_cast<double>(m.count) * kRounds);
    std::printf(" %s %.0f+%.0f", m.name.c_str(), m.hostCpu * each, m.webCpu * each);
  }
  std::printf("\n");
  const double bare = r["bare"];
  const auto us = [](double rate) { return 1e6 / rate; };

  std::printf("WebKitGTK %u.%u.%u, %d round trips per round, median of %d rounds (interleaved)\n",
              webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(), roundTrips, kRounds);
  std::printf("(b)  bare WebKit round trip (message + evaluate):  %9.0f /s  %7.1f us each\n", bare, us(bare));
  std::printf("(b1) a new script evaluated back each time:        %9.0f /s  %7.1f us each\n", r["unique"], us(r["unique"]));
  std::printf("(b2) posted from a microtask, batch-like text:     %9.0f /s  %7.1f us each\n", r["microtask"], us(r["microtask"]));
  std::printf("(b3) through an isolated-world relay:              %9.0f /s  %7.1f us each\n", r["relay"], us(r["relay"]));
  std::printf("(b4) answered in the message's reply:              %9.0f /s  %7.1f us each\n", r["reply"], us(r["reply"]));
  std::printf("(b5) relay there, reply back into the page:        %9.0f /s  %7.1f us each\n", r["relay_reply"], us(r["relay_reply"]));
  std::printf("(b6) byte channel post, answered:                %9.0f /s  %7.1f us each\n", r["channel_answer"], us(r["channel_answer"]));
  std::printf("(b7) the same, answer ends in a microtask:       %9.0f /s  %7.1f us each\n", r["channel_answer_microtask"], us(r["channel_answer_microtask"]));
  std::printf("(b8) the same, through an event, then a microtask: %9.0f /s  %7.1f us each\n", r["channel_answer_event"], us(r["channel_answer_event"]));
  std::printf("(a)  bridge round trip, frame nudge:                %9.0f /s  %7.1f us each\n", r["iframe"], us(r["iframe"]));
  std::printf("(a') bridge round trip, message nudge:              %9.0f /s  %7.1f us each\n", r["message"], us(r["message"]));
  std::printf("(c)  %d calls queued at once:                    %9.0f calls/s\n", kQueuedCalls, r["queued"]);
  for (const Measurement& m : measurements) {
    if (m.name != "queued") continue;
    std::printf("(c)  of which: making the calls %.1f ms, to the first result %.1f ms, in all %.1f ms\n",
                median(m.execMs), median(m.firstMs), kQueuedCalls / r["queued"] * 1000.0);
  }
  std::printf("time per round trip against (b): (a') %.2fx, (b1) %.2fx, (b2) %.2fx, (b3) %.2fx, (b4) %.2fx, (b5) %.2fx\n",
              bare / r["message"], bare / r["unique"], bare / r["microtask"], bare / r["relay"], bare / r["reply"],
              bare / r["relay_reply"]);
  std::printf("bare_roundtrips_per_s: %.0f\n", bare);
  std::printf("iframe_roundtrips_per_s: %.0f\n", r["iframe"]);
  std::printf("message_roundtrips_per_s: %.0f\n", r["message"]);
  std::printf("queued_calls_per_s: %.0f\n", r["queued"]);
  std::printf("iframe_vs_bare_ratio: %.3f\n", r["iframe"] / bare);
  std::printf("message_vs_bare_ratio: %.3f\n", r["message"] / bare);
  std::printf("message_time_vs_bare_ratio: %.3f\n", bare / r["message"]);
  std::printf("step_unique_script_time_vs_bare_ratio: %.3f\n", bare / r["unique"]);
  std::printf("step_microtask_time_vs_bare_ratio: %.3f\n", bare / r["microtask"]);
  std::printf("step_relay_time_vs_bare_ratio: %.3f\n", bare / r["relay"]);
  std::printf("step_reply_time_vs_bare_ratio: %.3f\n", bare / r["reply"]);
  std::printf("step_relay_reply_time_vs_bare_ratio: %.3f\n", bare / r["relay_reply"]);
  // The round trip's goal is the reply's own floor: a bare page's message answered in its reply.
  std::printf("message_time_vs_reply_ratio: %.3f\n", r["reply"] / r["message"]);
  return 0;
}
