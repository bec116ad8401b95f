/*
 * Plays the camera's part through sessions that report back to the FakeCamera that opened them.
 * Each session registers itself as the newest, and the camera's deliver and endStream go to that
 * one alone, reaching its receiver only while it runs. Sessions and loaded sounds hold plain
 * references to their makers and update counters there, so the maker must outlive them.
 */
#include "fakes/fake_camera.h"

namespace pelmora::testing {

class FakeCamera::Session final : public CameraSession {
 public:
  Session(FakeCamera& camera, CameraDevice device, std::shared_ptr<CameraFrameReceiver> receiver)
      : camera_(camera), device_(std::move(device)), receiver_(std::move(receiver)) {
    ++camera_.liveSessions;
    camera_.newest_ = this;
  }
  ~Session() override {
    --camera_.liveSessions;
    // Closing an older session leaves the newest in place. Once the newest is gone no earlier one
    // takes over, and deliver returns false until another is opened.
    if (camera_.newest_ == this) camera_.newest_ = nullptr;
  }
  bool start() override {
    // Counts attempts, so a start that failStart turns down is included.
    ++camera_.starts;
    running_ = !camera_.failStart;
    return running_;
  }
  void stop() override {
    // Only a stop that ends a running session counts; a repeated stop, or one after endStream,
    // does not.
    if (running_) ++camera_.stops;
    running_ = false;
  }
  // The preview is only passed along to the screen: any distinct address serves.
  CameraPreview* preview() override { return reinterpret_cast<CameraPreview*>(&previewToken_); }
  const CameraDevice& device() const override { return device_; }

  bool deliver(const CameraFrame& frame) {
    if (!running_) return false;
    auto receiver = receiver_;  // the receiver may end the session while it handles the frame
    receiver->cameraDidOutputFrame(frame);
    return true;
  }
  bool endStream(const std::string& cause) {
    if (!running_) return false;
    // Cleared before the receiver is told, so a stop() it makes in response is not counted and no
    // further frame gets through.
    running_ = false;
    auto receiver = receiver_;
    receiver->cameraDidStop(cause);
    return true;
  }

 private:
  FakeCamera& camera_;
  CameraDevice device_;
  std::shared_ptr<CameraFrameReceiver> receiver_;
  int previewToken_ = 0;
  bool running_ = false;
};

CameraResult<CameraSession> FakeCamera::openSession(const CameraDevice& device,
                                                    std::shared_ptr<CameraFrameReceiver> receiver) {
  CameraResult<CameraSession> result;
  // Checked before anything is recorded, so a failed open leaves openedDevices and the newest
  // session as they were.
  if (failWith) {
    result.error = failWith;
    return result;
  }
  openedDevices.push_back(device.id);
  result.value = std::make_unique<Session>(*this, device, std::move(receiver));
  return result;
}

bool FakeCamera::deliver(const CameraFrame& frame) { return newest_ && newest_->deliver(frame); }

bool FakeCamera::endStream(const std::string& cause) { return newest_ && newest_->endStream(cause); }

namespace {
class CountedSound final : public LoadedSound {
 public:
  explicit CountedSound(CountingSystemSound& owner) : owner_(owner) {}
  void play() override { ++owner_.plays; }

 private:
  CountingSystemSound& owner_;
};
}  // namespace

std::unique_ptr<LoadedSound> CountingSystemSound::load(const std::string& path) {
  loaded.push_back(path);
  return std::make_unique<CountedSound>(*this);
}

}  // namespace pelmora::testing
