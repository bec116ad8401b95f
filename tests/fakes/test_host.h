#pragma once
// A host on the deterministic doubles: manual run loop and clock, manual background queue,
// scripted engine, captured log. Tests fill `pluginsMap` and drive the bridge.

#include "bridge/command_delegate_impl.h"
#include "bridge/command_queue.h"
#include "bridge/text.h"
#include "bridge/view_controller.h"
#include "fakes/log_capture.h"
#include "fakes/manual_background_queue.h"
#include "fakes/manual_run_loop.h"
#include "fakes/scripted_engine.h"

#include <memory>

namespace pelmora::testing {

struct TestHost {
  explicit TestHost(std::string bundlePath = {}) {
    platform.runLoop = &runLoop;
    platform.clock = &runLoop;
    platform.backgroundQueue = &background;
    controller = PLMViewController::create(platform, PLMViewController::Options{std::move(bundlePath)});
    controller->setWebViewEngine(engine);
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
  ManualRunLoop runLoop;
  ManualBackgroundQueue background;
  Platform platform;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<PLMViewController> controller;
};

}  // namespace pelmora::testing
