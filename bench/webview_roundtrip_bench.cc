// Round trips through the bridge in the real WebKitGTK web view, against a bare WebKit round
// trip measured in the same run:
//   (a)  page -> echo plugin -> page callback, one call at a time, nudged by the hidden frame
//        navigating to "vuro:";
//   (a') the same, nudged by the "pelmoraNudge" script message;
//   (b)  bare WebKit: a script message posted to native, native evaluating a script back;
//   (c)  10,000 calls queued at once, until the last callback has run.
// Each figure is the median of several rounds, timed in the page (performance.now()).
//
// Usage: xvfb-run -a webview_roundtrip_bench [round trips per round, default 2000]
// Ends with one `name: value` line per headline figure.

#include "e2e/e2e_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pelmora;
using namespace pelmora::e2e;

namespace {

constexpr int kRounds = 5;
constexpr int kQueuedCalls = 10000;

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

// Calls per second of `count` calls, the median over the rounds.
double rate(E2EHost& host, const std::string& name, int count, const std::function<std::string(const std::string&)>& start) {
  timedRound(host, name + "_warmup", start(name + "_warmup"));
  std::vector<double> rates;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = name + std::to_string(round);
    const double ms = timedRound(host, key, start(key));
    rates.push_back(count / (ms / 1000.0));
  }
  return median(rates);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "No display: run the benchmark under xvfb-run -a.\n");
    return 77;
  }
  const int roundTrips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::string n = std::to_string(roundTrips);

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

  // (b) The bare round trip: message in, evaluation out, nothing else.
  WebKitGTKWebView& view = host.webView();
  view.setScriptMessageHandler("e2ePing", [&view](const std::string&) { view.evaluateJavaScript("e2e.pong()", nullptr); });
  const double bare = rate(host, "bare", roundTrips, [&](const std::string& key) {
    return "e2e.pingPong('" + key + "', " + n + ")";
  });

  host.evaluate("e2e.setMode('iframe')");
  const double iframe = rate(host, "iframe", roundTrips, [&](const std::string& key) {
    return "e2e.sequence('" + key + "', " + n + ")";
  });

  host.evaluate("e2e.setMode('message')");
  const double message = rate(host, "message", roundTrips, [&](const std::string& key) {
    return "e2e.sequence('" + key + "', " + n + ")";
  });

  const double queued = rate(host, "queued", kQueuedCalls, [&](const std::string& key) {
    return "e2e.burst('" + key + "', " + std::to_string(kQueuedCalls) + ")";
  });
  setLogSink(previous);

  std::printf("WebKitGTK %u.%u.%u, %d round trips per round, median of %d rounds\n", webkit_get_major_version(),
              webkit_get_minor_version(), webkit_get_micro_version(), roundTrips, kRounds);
  std::printf("(b)  bare WebKit round trip (message + evaluate):  %9.0f /s  %7.1f us each\n", bare, 1e6 / bare);
  std::printf("(a)  bridge round trip, frame nudge:                %9.0f /s  %7.1f us each\n", iframe, 1e6 / iframe);
  std::printf("(a') bridge round trip, message nudge:              %9.0f /s  %7.1f us each\n", message, 1e6 / message);
  std::printf("(c)  %d calls queued at once:                    %9.0f calls/s\n", kQueuedCalls, queued);
  std::printf("(a)/(b) = %.3f   (a')/(b) = %.3f   (rates; a ratio below 1 is the bridge's cost)\n", iframe / bare,
              message / bare);
  std::printf("bare_roundtrips_per_s: %.0f\n", bare);
  std::printf("iframe_roundtrips_per_s: %.0f\n", iframe);
  std::printf("message_roundtrips_per_s: %.0f\n", message);
  std::printf("queued_calls_per_s: %.0f\n", queued);
  std::printf("iframe_vs_bare_ratio: %.3f\n", iframe / bare);
  std::printf("message_vs_bare_ratio: %.3f\n", message / bare);
  return 0;
}
