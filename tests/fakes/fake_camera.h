#pragma once
// A camera that plays frames: the test lists its devices (or none), makes a set-up step fail,
// and hands frames to the receiver of the session it opened, on the test's own thread, as
// the camera's worker would. A fake scanner screen and a counting system sound go with it.

#include "platform/camera.h"
#include "platform/scanner_screen.h"
#include "platform/system_sound.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeCamera final : public Camera {
 public:
  bool isCaptureAvailable() const override { return available; }
  std::vector<CameraDevice> devices() override { return cameras; }
  std::optional<CameraDevice> defaultDevice() override {
    if (cameras.empty()) return std::nullopt;
    return cameras.front();
  }
  CameraResult<CameraSession> openSession(const CameraDevice& device,
                                          std::shared_ptr<CameraFrameReceiver> receiver) override;

  // Hands `frame` to the receiver of the newest session while it runs; false when none runs.
  bool deliver(const CameraFrame& frame);
  // The newest session's stream ends of itself with `cause`, as a source that runs out or an
  // element that fails; false when none runs.
  bool endStream(const std::string& cause);

  bool available = true;
  std::vector<CameraDevice> cameras = {CameraDevice{"back", "back camera", CameraPosition::Back, 0},
                                       CameraDevice{"front", "front camera", CameraPosition::Front, 0}};
  std::optional<CameraSetupError> failWith;  // the next openSession fails with this step
  bool failStart = false;
  // What the sessions did, newest last.
  std::vector<std::string> openedDevices;
  int starts = 0;
  int stops = 0;
  int liveSessions = 0;

 private:
  class Session;
  friend class Session;
  Session* newest_ = nullptr;
};

class FakeScannerScreen final : public ScannerScreen {
 public:
  OverlayShown present(const ScannerScreenContent& shownContent, ScannerScreenActions shownActions) override {
    content = shownContent;
    actions = std::move(shownActions);
    presented = true;
    ++presentations;
    if (!shownContent.alternateOverlayFile) return OverlayShown::BuiltIn;
    return alternateLoads ? OverlayShown::Alternate : OverlayShown::AlternateFailed;
  }
  void dismiss() override {
    if (presented) ++dismissals;
    presented = false;
    actions = ScannerScreenActions{};
  }
  bool isPresented() const override { return presented; }
  // The screen comes on show.
  void appear() {
    if (presented && actions.appeared) actions.appeared();
  }

  ScannerScreenContent content;
  ScannerScreenActions actions;
  bool presented = false;
  bool alternateLoads = true;
  int presentations = 0;
  int dismissals = 0;
};

class CountingSystemSound final : public SystemSound {
 public:
  std::unique_ptr<LoadedSound> load(const std::string& path) override;
  std::optional<std::string> themeSoundPath(const std::string& name) override {
    if (!themeHasSound) return std::nullopt;
    return "/theme/" + name + ".oga";
  }
  bool themeHasSound = true;
  std::vector<std::string> loaded;
  int plays = 0;
};

}  // namespace pelmora::testing
