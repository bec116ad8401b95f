// Pages built as today's build tools emit them, loaded from the app package (a file URL start
// page): ES modules, dynamic import, fetch and XHR of the package's files, WebAssembly from a
// streamed fetch, a module worker, a secure context. And what such a page writes to its
// console, or throws without catching, in the host's log.

#include "harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kModernConfig[] =
    "<widget id=\"org.pelmora.e2e.modern\">"
    "<content src=\"modern/index.html?mode=e2e#top\"/>"
    "</widget>";

Json parsed(const std::string& text) { return Json::parse(text, nullptr, false); }

class ModernPagesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source = fs::path(PELMORA_SOURCE_DIR) / "tests" / "e2e" / "modern_pages";
    fs::copy(source, fs::path(host.packagePath()) / "www" / "modern", fs::copy_options::recursive);
    ASSERT_TRUE(host.start());
    ASSERT_TRUE(host.waitFor("window.modern && window.modern.done", 60)) << host.json("window.modern");
    checks = parsed(host.json("window.modern.checks"));
  }

  Json value(const std::string& name) {
    if (!checks.contains(name) || checks[name].contains("error")) {
      ADD_FAILURE() << name << ": " << checks.value(name, Json()).dump();
      return Json();
    }
    return checks[name]["value"];
  }

  E2EApp host{AppOptions(kModernConfig)};
  testing::LogCapture& log = host.log;
  Json checks;
};

TEST_F(ModernPagesE2E, ModulesFetchWasmAndWorkersLoadFromTheAppPackage) {
  EXPECT_EQ(value("static import"), "sum: 5");
  EXPECT_EQ(value("dynamic import"), "loaded late");
  EXPECT_EQ(value("fetch json"),
            Json::parse(R"({"ok":true,"status":200,"type":"application/json","body":{"greeting":"hello"}})"));
  EXPECT_EQ(value("xhr"), "hello");
  EXPECT_EQ(value("wasm streaming"), 42);
  EXPECT_EQ(value("worker"), 42);
  EXPECT_EQ(value("secure context"), true);
  // The start page stays a file URL with its query and fragment.
  EXPECT_EQ(value("start page url"), host.pageURL("modern/index.html") + "?mode=e2e#top");
  // A file that is not there fails as WebKit fails it; it is not made into a success.
  EXPECT_EQ(value("missing file"), "rejected TypeError");
  EXPECT_EQ(host.json("window.location.origin"), "\"file://\"");
}

TEST_F(ModernPagesE2E, ConsoleMessagesAndUncaughtErrorsReachTheHostLog) {
  const std::string main = host.pageURL("modern/js/main.js");
  auto logged = [&](const std::string& prefix) { return !log.startingWith(prefix).empty(); };
  EXPECT_TRUE(logged("page info: modern page checked 9 (" + main + ":"));
  EXPECT_TRUE(runUntil([&] { return logged("page error: Failed to load <script> " + host.pageURL("modern/js/not-there.js")); }, 10))
      << "a module script that does not load is named";

  host.evaluate("setTimeout(() => { throw new TypeError('nobody caught this'); }); 'ok'");
  EXPECT_TRUE(runUntil([&] { return logged("page error: Uncaught TypeError: nobody caught this"); }, 10));
  host.evaluate("Promise.reject(new RangeError('nobody handled this')); 'ok'");
  EXPECT_TRUE(runUntil([&] { return logged("page error: Unhandled rejection: RangeError: nobody handled this"); }, 10));
  host.evaluate("console.error('with', 2, {parts: [1]}); console.debug('quiet'); 'ok'");
  EXPECT_TRUE(runUntil([&] { return logged("page error: with 2 {\"parts\":[1]}") && logged("page debug: quiet"); }, 10));

  bool levelKept = false;
  for (const auto& record : log.records()) {
    if (record.line.starts_with("page error: with 2")) {
      levelKept = record.priority == LogPriority::Error &&
                  std::find(record.fields.begin(), record.fields.end(),
                            std::pair<std::string, std::string>{"PELMORA_LEVEL", "error"}) != record.fields.end();
    }
  }
  EXPECT_TRUE(levelKept);
  // The page's own console still works as before (nothing of the page broke).
  EXPECT_EQ(host.json("typeof console.log"), "\"function\"");
}

}  // namespace
}  // namespace pelmora::e2e
