#pragma once
// The camera on GStreamer. Cameras are found with GstDeviceMonitor (class "Video/Source"); a
// camera that libcamera describes through PipeWire states where it faces
// ("api.libcamera.location") and how it is mounted ("api.libcamera.rotation"); any other (a
// webcam) is a back camera mounted upright.
//
// A session's pipeline is
//   source ! tee ! queue ! videoconvert ! video/x-raw,format=BGRA ! appsink max-buffers=1 drop=true
//          tee ! queue ! videoconvert ! videoflip ! aspectratiocrop ! gtksink   (the preview)
// The appsink keeps only the newest frame; a frame is pulled only when the receiver is free,
// and handed to it on the low-priority background queue. Stopping a session joins the
// pipeline's streaming threads and waits for the frame being handled; the camera stops any
// session still running when it goes. The end of the stream or an error on the pipeline's bus
// (a source that runs out, an element that fails to link) reaches the receiver's cameraDidStop.
//
// Inside a Flatpak sandbox the cameras come through the camera portal instead: access is asked
// for once, and the portal's PipeWire connection feeds a pipewiresrc (one back camera).
//
// A source description (a gst-launch pipeline fragment, such as "videotestsrc is-live=true")
// replaces the cameras: it is then the only camera, a back one mounted as `sourceRotation`
// says. Tests and users plug any source in this way.

#include "platform/camera.h"

#include <gst/gst.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class BackgroundQueue;
struct GStreamerCameraStream;

// The preview of a GStreamer session: the widget of its gtksink, and the crop in front of it
// that makes the picture fill the widget (its "aspect-ratio" is set to the widget's).
class CameraPreview {
 public:
  GtkWidget* widget = nullptr;
  GstElement* fillCrop = nullptr;
};

class GStreamerCamera final : public Camera {
 public:
  struct Options {
    BackgroundQueue* frameQueue = nullptr;  // REQUIRES: not null, outlives the camera
    std::optional<std::string> sourceDescription;
    int sourceRotation = 0;
  };
  // The description from the environment variable PELMORA_CAMERA_SOURCE, when it is set.
  static std::optional<std::string> sourceDescriptionFromEnvironment();

  explicit GStreamerCamera(Options options);
  ~GStreamerCamera() override;
  GStreamerCamera(const GStreamerCamera&) = delete;
  GStreamerCamera& operator=(const GStreamerCamera&) = delete;

  bool isCaptureAvailable() const override;
  std::vector<CameraDevice> devices() override;
  std::optional<CameraDevice> defaultDevice() override;
  CameraResult<CameraSession> openSession(const CameraDevice& device,
                                          std::shared_ptr<CameraFrameReceiver> receiver) override;

 private:
  // Starts GStreamer the first time; whether it runs.
  bool started() const;

  Options options_;
  std::vector<std::weak_ptr<GStreamerCameraStream>> streams_;  // of the sessions made, to stop them
  int portalFd_ = -1;  // the camera portal's PipeWire connection, inside Flatpak
};

}  // namespace pelmora
