#pragma once
// The camera: the video sources of the device, each with where it faces and how it is mounted,
// and capture sessions that deliver frames of 32-bit BGRA pixels to a receiver and show a live
// preview.
//
// Threads: every call here is made on the main thread. Frames reach the receiver one at a time
// on the platform's low-priority background queue; a frame that arrives while the receiver is
// still busy with the previous one is dropped by the session, never queued.
//
// Set-up failures are values (CameraSetupError), one per step of building a session, so that
// callers can tell the page which step failed. Nothing here throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

// Where a camera faces. A camera that states no position (a desktop webcam) is a back camera.
enum class CameraPosition { Back, Front };

struct CameraDevice {
  std::string id;    // the backend's own name for the device, stable while it is plugged in
  std::string name;  // readable, for log lines
  CameraPosition position = CameraPosition::Back;
  // The turn, clockwise in degrees (0, 90, 180 or 270), that makes the camera's frames upright
  // on the screen: 0 for a webcam, the sensor's mounting rotation on a phone.
  int rotation = 0;
};

// One video frame, valid only during the receiver's call: `height` rows of `width` pixels,
// 4 bytes each in the order blue, green, red, alpha; consecutive rows start `stride` bytes apart.
struct CameraFrame {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

class CameraFrameReceiver {
 public:
  virtual ~CameraFrameReceiver() = default;
  // Called on the low-priority background queue, for one frame at a time.
  virtual void cameraDidOutputFrame(const CameraFrame& frame) = 0;
  // The running session's stream ended or failed of itself (the source ran out, the camera
  // went away, an element of the pipeline failed); `cause` says how, in words for a person.
  // Called on the main thread, at most once per session; no frame follows.
  virtual void cameraDidStop(const std::string& cause) {}
};

// A live preview of a session, shown by the scanner screen. Opaque outside the backend.
class CameraPreview;

class CameraSession {
 public:
  // Stops the session first when it runs.
  virtual ~CameraSession() = default;
  // Starts delivering frames and preview pictures. Answers false when the pipeline refused to
  // start (the session then delivers nothing).
  virtual bool start() = 0;
  // Stops delivery and waits for the frame being handled, if any: no frame reaches the
  // receiver once this has returned, and the session's threads call nothing any more.
  virtual void stop() = 0;
  // The preview, owned by the session and valid as long as it is.
  virtual CameraPreview* preview() = 0;
  // The device the session captures from.
  virtual const CameraDevice& device() const = 0;
};

enum class CameraSetupError {
  NoDevice,          // no camera of the asked kind
  NoDeviceInput,     // the device's source could not be made
  NoOutput,          // the frame output could not be made
  NoHighQuality,     // the source offers no usable video format
  CannotAddInput,    // the source could not join the pipeline
  CannotAddOutput,   // the frame output or the preview could not join the pipeline
};

template <typename T>
struct CameraResult {
  std::unique_ptr<T> value;
  std::optional<CameraSetupError> error;
};

class Camera {
 public:
  virtual ~Camera() = default;
  // True when the system has a capture facility at all (whether or not a camera is plugged in).
  virtual bool isCaptureAvailable() const = 0;
  // The cameras present now, in the system's order.
  virtual std::vector<CameraDevice> devices() = 0;
  // The camera used when no position is asked for; none when there is no camera.
  virtual std::optional<CameraDevice> defaultDevice() = 0;
  // Builds a session on `device` that delivers frames to `receiver` (shared with the session,
  // which keeps it alive while a frame is being handled). The session does not run until
  // `start`. Sessions still running when the camera goes are stopped first.
  virtual CameraResult<CameraSession> openSession(const CameraDevice& device,
                                                  std::shared_ptr<CameraFrameReceiver> receiver) = 0;
};

}  // namespace pelmora
