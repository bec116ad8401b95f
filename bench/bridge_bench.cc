// The core bridge on the fake web view and a fake host (no view controller): batches of small
// calls to an echo plugin, from the batch text to the callback expressions handed to the
// engine, against the floor of only parsing the same batch text and serialising the same
// results with the JSON library.
//
// Two lower floors, measured alongside: reading the batch text with the bridge's batch reader
// alone (simdjson and the values built from its index), and simdjson's parse of the text alone.
//
// Prints Google Benchmark's table, then one line per headline figure:
//   bridge_calls_per_s_<n>: ...   baseline_calls_per_s_<n>: ...   bridge_vs_json_ratio_<n>: ...
//   batch_read_calls_per_s_<n>: ...   simdjson_parse_calls_per_s_<n>: ...
//   bridge_vs_simdjson_parse_ratio_<n>: ...

#include "bridge/batch_reader.h"
#include "bridge/command_queue.h"
#include "base/text.h"
#include "fakes/fake_bridge_host.h"
#include "fakes/manual_run_loop.h"
#include "pelmora/json.h"
#include "pelmora/plugin.h"
#include "pelmora/web_view_engine.h"
#include "platform/background_queue.h"
#include "base/clock.h"
#include "platform/web_view.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pelmora {
namespace {

// Parses on the calling thread: the benchmark measures the bridge's own work, not a thread hop.
class InlineBackgroundQueue final : public BackgroundQueue {
 public:
  void submit(Task task, QueuePriority) override { task(); }
};

// Counts what it is handed; keeps nothing, so memory stays flat over millions of calls.
class CountingEngine final : public PLMWebViewEngineProtocol {
 public:
  void loadRequest(const PLMURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<Url>&) override {}
  void evaluateJavaScript(const std::string& script, EvaluateCompletion completion) override {
    ++evaluations;
    bytes += script.size();
    if (completion) completion(std::nullopt, std::nullopt);
  }
  std::optional<Url> URL() const override { return std::nullopt; }
  WebView* engineWebView() const override { return const_cast<WebView*>(static_cast<const WebView*>(&webView)); }
  std::size_t evaluations = 0;
  std::size_t bytes = 0;
  // A web view whose operations do nothing; plugins may register scheme handlers on it.
  class InertWebView final : public WebView {} webView;
};

class BenchEcho final : public PLMPlugin {
 public:
  explicit BenchEcho(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
    registerAction("echo", &BenchEcho::echo);
  }
  void echo(const PLMInvokedUrlCommand& command) {
    commandDelegate()->sendPluginResult(PLMPluginResult(PLMCommandStatus::OK, command.argumentAtIndex(0)),
                                        command.callbackId());
  }
};
PLM_REGISTER_PLUGIN_CLASS(BenchEcho);

std::string makeBatch(int calls) {
  std::string batch = "[";
  for (int i = 0; i < calls; ++i) {
    if (i) batch += ',';
    batch += fmt::format(R"(["Echo.{}","Echo","echo",[{}]])", 1000 + i, i);
  }
  return batch + "]";
}

struct Bridge {
  Bridge() {
    platform.runLoop = &runLoop;
    platform.clock = &SystemClock::shared();
    platform.backgroundQueue = &background;
    host = testing::FakeBridgeHost::create(platform);
    host->setWebViewEngine(engine);
    host->mapService("Echo", "BenchEcho");
    host->getCommandInstance("Echo");
  }
  void run(const std::string& batch) {
    host->commandQueue()->enqueueCommandBatch(batch);
    host->commandQueue()->executePending();
    runLoop.runUntilIdle();
  }
  testing::ManualRunLoop runLoop;
  InlineBackgroundQueue background;
  Platform platform;
  std::shared_ptr<CountingEngine> engine = std::make_shared<CountingEngine>();
  std::shared_ptr<testing::FakeBridgeHost> host;
};

// The floor: the same parse, and the same result text per call, with nothing in between.
std::size_t jsonOnly(const std::string& batch) {
  Json parsed = Json::parse(batch);
  std::size_t bytes = 0;
  for (const Json& entry : parsed) bytes += entry[3][0].dump().size();
  return bytes;
}

// The reader's share: the batch text to the entries the command queue runs.
std::size_t batchReadOnly(const std::string& batch) {
  return readCommandBatch(batch, PLMCommandQueue::kMaxBatchNestingDepth).entries.size();
}

// The lowest floor: simdjson's parse of the text, no value built.
std::size_t simdjsonParseOnly(simdjson::dom::parser& parser, const std::string& batch) {
  simdjson::dom::element root;
  if (parser.parse(batch.data(), batch.size(), true).get(root) != simdjson::SUCCESS) std::abort();
  return root.type() == simdjson::dom::element_type::ARRAY ? 1 : 0;
}

void BM_Bridge(benchmark::State& state) {
  Bridge bridge;
  const std::string batch = makeBatch(static_cast<int>(state.range(0)));
  for (auto _ : state) bridge.run(batch);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Bridge)->Arg(1)->Arg(100)->Arg(10000);

void BM_JsonOnly(benchmark::State& state) {
  const std::string batch = makeBatch(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(jsonOnly(batch));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonOnly)->Arg(1)->Arg(100)->Arg(10000);

void BM_BatchReadOnly(benchmark::State& state) {
  const std::string batch = makeBatch(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(batchReadOnly(batch));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchReadOnly)->Arg(1)->Arg(100)->Arg(10000);

void BM_SimdjsonParseOnly(benchmark::State& state) {
  const std::string batch = makeBatch(static_cast<int>(state.range(0)));
  simdjson::dom::parser parser;
  for (auto _ : state) benchmark::DoNotOptimize(simdjsonParseOnly(parser, batch));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SimdjsonParseOnly)->Arg(1)->Arg(100)->Arg(10000);

template <typename F>
double secondsPerRun(F&& body, int minimumRuns, double minimumSeconds) {
  using Clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  while (runs < minimumRuns || elapsed < minimumSeconds) {
    body();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  }
  return elapsed / runs;
}

void printHeadlines() {
  Bridge bridge;
  simdjson::dom::parser parser;
  for (int calls : {1, 100, 10000}) {
    const std::string batch = makeBatch(calls);
    // Interleave them a few times so drift on a shared machine hits all alike.
    double bridgeBest = 1e9, jsonBest = 1e9, readBest = 1e9, simdjsonBest = 1e9;
    for (int round = 0; round < 5; ++round) {
      bridgeBest = std::min(bridgeBest, secondsPerRun([&] { bridge.run(batch); }, 3, 0.1));
      jsonBest = std::min(jsonBest, secondsPerRun([&] { benchmark::DoNotOptimize(jsonOnly(batch)); }, 3, 0.1));
      readBest = std::min(readBest, secondsPerRun([&] { benchmark::DoNotOptimize(batchReadOnly(batch)); }, 3, 0.1));
      simdjsonBest = std::min(
          simdjsonBest, secondsPerRun([&] { benchmark::DoNotOptimize(simdjsonParseOnly(parser, batch)); }, 3, 0.1));
    }
    std::printf("bridge_calls_per_s_%d: %.0f\n", calls, calls / bridgeBest);
    std::printf("baseline_calls_per_s_%d: %.0f\n", calls, calls / jsonBest);
    std::printf("bridge_vs_json_ratio_%d: %.2f\n", calls, bridgeBest / jsonBest);
    std::printf("batch_read_calls_per_s_%d: %.0f\n", calls, calls / readBest);
    std::printf("simdjson_parse_calls_per_s_%d: %.0f\n", calls, calls / simdjsonBest);
    std::printf("bridge_vs_simdjson_parse_ratio_%d: %.2f\n", calls, bridgeBest / simdjsonBest);
  }
}

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  pelmora::testing::LogCapture quiet;  // the bridge's log lines are not part of the measurement
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Profiling runs (valgrind --tool=callgrind) set this to skip the timed headline rounds.
  if (!std::getenv("PELMORA_BENCH_NO_HEADLINES")) pelmora::printHeadlines();
  return 0;
}
