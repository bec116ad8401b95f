#pragma once
// A host on the deterministic doubles: manual run loop and clock, manual background queue,
// scripted engine, captured log, and an app package in a temporary folder (config.xml and
// www/index.html unless the test supplies its own package). Tests fill `pluginsMap` and
// drive the bridge.

#include "bridge/command_delegate_impl.h"
#include "bridge/command_queue.h"
#include "base/text.h"
#include "host/view_controller.h"
#include "fakes/log_capture.h"
#include "fakes/manual_background_queue.h"
#include "fakes/manual_run_loop.h"
#include "fakes/scripted_engine.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace pelmora::testing {

// An app package in a fresh temporary folder, removed again on destruction.
struct TemporaryPackage {
  explicit TemporaryPackage(const std::string& configXml = "<widget id=\"org.example.test\"></widget>") {
    static int counter = 0;
    root = std::filesystem::temp_directory_path() /
           ("pelmora-package-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(root / "www");
    write("config.xml", configXml);
    write("www/index.html", "<html><body>test</body></html>");
  }
  ~TemporaryPackage() {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }
  void write(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << content;
  }
  std::string path() const { return root.string(); }
  std::filesystem::path root;
};

struct TestHost {
  explicit TestHost(std::optional<std::string> bundlePath = std::nullopt) {
    platform.runLoop = &runLoop;
    platform.clock = &runLoop;
    platform.backgroundQueue = &background;
    if (!bundlePath) {
      package = std::make_unique<TemporaryPackage>();
      bundlePath = package->path();
    }
    controller = PLMViewController::create(platform, PLMViewController::Options{*bundlePath, {}, std::nullopt});
    controller->setWebViewEngine(engine);
    // The app's start page is shown, so that the calls its evaluations answer with may run.
    engine->currentURL = Url::fileURLWithPath(
        (std::filesystem::absolute(*bundlePath) / "www" / "index.html").lexically_normal().string());
    log.clear();  // start-up lines are not what bridge tests look at
  }

  void mapService(const std::string& service, const std::string& className) {
    (*controller->pluginsMap())[lowercased(service)] = className;
  }
  PLMCommandQueue& queue() { return *controller->commandQueue(); }
  PLMCommandDelegateImpl& delegate() { return *controller->commandDelegate(); }

  // Scripts handed to the engine that deliver results (nativeCallback expressions).
  std::vector<std::string> callbacks() const {
    std::vector<std::string> found;
    for (const auto& script : engine->scripts) {
      if (script.find("nativeCallback(") != std::string::npos) found.push_back(script);
    }
    return found;
  }

  LogCapture log;
  std::unique_ptr<TemporaryPackage> package;
  ManualRunLoop runLoop;
  ManualBackgroundQueue background;
  Platform platform;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<PLMViewController> controller;
};

}  // namespace pelmora::testing
