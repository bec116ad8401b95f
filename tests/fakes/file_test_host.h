#pragma once
// A file service on a real, private sandbox: a fresh temporary folder per host with the
// application home (Library, Library/Caches, Documents, tmp) and a bundle, the real Linux
// file manager behind a FailingFileManager, a manual run loop and background queue, and a
// command delegate that records every result it is given. The folder is removed when the
// host goes away. Fatal configuration errors are recorded instead of ending the process.
//
//   FileTestHost host;                       // or FileTestHost host({{"iospersistentfilelocation", "library"}});
//   auto results = host.call("getFile", {host.url("persistent", "/"), "a.txt", {{"create", true}}});

#include "host/fatal_error.h"
#include "host/view_controller.h"
#include "fakes/failing_file_manager.h"
#include "fakes/log_capture.h"
#include "fakes/manual_background_queue.h"
#include "fakes/manual_run_loop.h"
#include "fakes/scripted_engine.h"
#include "fakes/scripted_web_view.h"
#include "pelmora/command_delegate.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/platform.h"
#include "platform/sandbox_directories.h"
#include "plugins/file/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora::testing {

// Records results instead of evaluating them in a page.
class RecordingCommandDelegate final : public PLMCommandDelegate {
 public:
  struct Sent {
    PLMPluginResult result;
    std::optional<std::string> callbackId;
  };

  RecordingCommandDelegate(const Platform& platform, std::shared_ptr<PLMSettings> settings)
      : platform_(platform), settings_(std::move(settings)) {}

  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(const PLMPluginResult& result, const std::optional<std::string>& callbackId) override {
    std::lock_guard guard(lock_);
    if (countOnlyProgress && result.keepCallback()) {
      ++progressCount;
      return;
    }
    sent_.push_back(Sent{result, callbackId});
  }

  // Benches: progress results (keep-callback set) are counted, not kept, so that what is
  // measured is the service's memory and not the record of its results.
  bool countOnlyProgress = false;
  std::size_t progressCount = 0;
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  void runInBackground(std::function<void()> task) override { platform_.backgroundQueue->submit(std::move(task)); }
  std::string userAgent() override { return "test"; }
  std::shared_ptr<PLMSettings> settings() override { return settings_; }
  UrlTransformer urlTransformer() const override {
    std::lock_guard guard(lock_);
    return transformer_;
  }
  void setUrlTransformer(UrlTransformer transformer) override {
    std::lock_guard guard(lock_);
    transformer_ = std::move(transformer);
  }
  const Platform& platform() const override { return platform_; }

  std::vector<Sent> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    sent_.clear();
  }

 private:
  Platform platform_;
  std::shared_ptr<PLMSettings> settings_;
  mutable std::mutex lock_;
  std::vector<Sent> sent_;
  UrlTransformer transformer_;
};

// An engine with a scripted web view behind it, so that the file service can register its
// URL loader and a test can serve "plmfile" URLs through it.
class FileTestEngine final : public ScriptedEngine {
 public:
  WebView* engineWebView() const override { return const_cast<ScriptedWebView*>(&view); }
  ScriptedWebView view;
};

class FileTestHost {
 public:
  FileTestHost() : FileTestHost(PLMSettings()) {}
  // Preferences as config.xml would give them (lower-cased names, text values).
  explicit FileTestHost(std::initializer_list<PLMSettings::value_type> preferences)
      : FileTestHost(PLMSettings(preferences)) {}
  explicit FileTestHost(PLMSettings preferences) {
    char pattern[] = "/tmp/pelmora-file-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    root = std::filesystem::canonical(made).string();
    home = root + "/home";
    bundle = root + "/bundle";
    std::filesystem::create_directories(bundle + "/www");
    std::ofstream(bundle + "/config.xml") << "<?xml version='1.0' encoding='utf-8'?>\n<widget id=\"test\"></widget>\n";
    sandbox = std::make_unique<SandboxDirectories>(home, bundle);
    sandbox->ensureCreated();

    previousHandler = setFatalConfigurationErrorHandler(
        [this](const std::string& message) { fatalErrors.push_back(message); });

    platform.runLoop = &runLoop;
    platform.clock = &runLoop;
    platform.backgroundQueue = &background;
    platform.sandbox = sandbox.get();
    platform.fileManager = &files;
    PLMViewController::Options options;
    options.bundlePath = bundle;
    controller = PLMViewController::create(platform, std::move(options));
    controller->setWebViewEngine(engine);
    settings = std::make_shared<PLMSettings>(std::move(preferences));
    delegate = std::make_shared<RecordingCommandDelegate>(platform, settings);
    log.clear();
  }

  ~FileTestHost() {
    plugin.reset();
    controller.reset();
    setFatalConfigurationErrorHandler(std::move(previousHandler));
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  FileTestHost(const FileTestHost&) = delete;
  FileTestHost& operator=(const FileTestHost&) = delete;

  // Creates and starts the file service (as the registry would).
  std::shared_ptr<PLMFile> start() {
    plugin = std::make_shared<PLMFile>(engine);
    plugin->setViewController(controller);
    plugin->setCommandDelegate(delegate);
    plugin->setClassName("PLMFile");
    plugin->pluginInitialize();
    return plugin;
  }

  // Runs an action (starting the service first when needed) and everything it handed to the
  // background queue and the run loop; returns the results it sent, in order.
  std::vector<PLMPluginResult> call(const std::string& action, Json arguments = Json::array()) {
    if (!plugin) start();
    delegate->clear();
    const PLMPlugin::Action* found = plugin->actionNamed(action);
    EXPECT_NE(found, nullptr) << action;
    if (!found) return {};
    (*found)(PLMInvokedUrlCommand(std::move(arguments), "File1", "File", action));
    drain();
    std::vector<PLMPluginResult> results;
    for (auto& sent : delegate->sent()) {
      EXPECT_EQ(sent.callbackId, std::optional<std::string>("File1"));
      results.push_back(sent.result);
    }
    return results;
  }

  // The single result of an action (a test failure when there is not exactly one).
  PLMPluginResult callOne(const std::string& action, Json arguments = Json::array()) {
    const std::string shown = arguments.dump();
    std::vector<PLMPluginResult> results = call(action, std::move(arguments));
    EXPECT_EQ(results.size(), 1u) << action << " " << shown;
    return results.empty() ? PLMPluginResult() : results.front();
  }

  void drain() {
    for (int round = 0; round < 10; ++round) {
      const std::size_t ran = background.runAllOnWorker() + runLoop.runUntilIdle();
      if (ran == 0) break;
    }
  }

  // "plmfile://localhost/<name><path>".
  static std::string url(const std::string& fileSystem, const std::string& path = "") {
    return "plmfile://localhost/" + fileSystem + path;
  }

  std::string documents() const { return sandbox->documentsDirectory(); }
  std::string temporary() const { return sandbox->temporaryDirectory(); }

  static void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
  }

  // Declared first so that it captures everything the others log.
  LogCapture log;
  std::string root;
  std::string home;
  std::string bundle;
  std::unique_ptr<SandboxDirectories> sandbox;
  FileManagerPosix posix;
  FailingFileManager files{posix};
  ManualRunLoop runLoop;
  ManualBackgroundQueue background;
  Platform platform;
  std::shared_ptr<FileTestEngine> engine = std::make_shared<FileTestEngine>();
  std::shared_ptr<PLMViewController> controller;
  std::shared_ptr<PLMSettings> settings;
  std::shared_ptr<RecordingCommandDelegate> delegate;
  std::shared_ptr<PLMFile> plugin;
  std::vector<std::string> fatalErrors;
  FatalConfigurationErrorHandler previousHandler;
};

// The integer message of a result (-1 when it has none).
inline long long codeOf(const PLMPluginResult& result) {
  return result.message() && result.message()->is_number_integer() ? result.message()->get<long long>() : -1;
}

}  // namespace pelmora::testing
