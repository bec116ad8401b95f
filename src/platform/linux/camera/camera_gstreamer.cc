#include "platform/linux/camera/camera_gstreamer.h"

#include "base/log.h"
#include "base/thread_sanitizer.h"
#include "platform/background_queue.h"
#include "platform/linux/glib_guard.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pelmora {
namespace {

constexpr char kPipelineDeviceId[] = "pipeline";
constexpr char kPortalDeviceId[] = "portal";
constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr auto kPortalAnswerTime = std::chrono::seconds(120);

bool runsInFlatpak() { return ::access("/.flatpak-info", F_OK) == 0; }

struct PortalAnswer {
  bool answered = false;
  guint32 response = 2;  // 0 granted, 1 refused by the user, 2 ended otherwise
};

void onPortalResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
  auto* answer = static_cast<PortalAnswer*>(data);
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  if (results) g_variant_unref(results);
  answer->answered = true;
}

// Inside a Flatpak sandbox the camera is reached through the camera portal: access is asked for
// (the desktop may ask the user, while the main loop keeps running), then a PipeWire connection
// that shows only the cameras is opened. Answers its file descriptor, or -1.
int openCameraThroughPortal() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    logf("The camera portal cannot be reached: {}", error ? error->message : "no session bus");
    if (error) g_error_free(error);
    return -1;
  }
  // The portal answers on a request object whose path follows from our bus name and a token.
  static int requests = 0;
  const std::string token = "pelmora_camera_" + std::to_string(++requests);
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) + 1 : "";
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  const std::string requestPath = std::string(kPortalPath) + "/request/" + sender + "/" + token;
  PortalAnswer answer;
  const guint subscription =
      g_dbus_connection_signal_subscribe(bus, kPortalService, "org.freedesktop.portal.Request", "Response",
                                         requestPath.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onPortalResponse,
                                         &answer, nullptr);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalService, kPortalPath, "org.freedesktop.portal.Camera",
                                                "AccessCamera", g_variant_new("(a{sv})", &options),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  int fd = -1;
  if (reply) {
    g_variant_unref(reply);
    const auto deadline = std::chrono::steady_clock::now() + kPortalAnswerTime;
    while (!answer.answered && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
    }
    if (answer.answered && answer.response == 0) {
      GUnixFDList* fds = nullptr;
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
      GVariant* opened = g_dbus_connection_call_with_unix_fd_list_sync(
          bus, kPortalService, kPortalPath, "org.freedesktop.portal.Camera", "OpenPipeWireRemote",
          g_variant_new("(a{sv})", &none), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, nullptr,
          &error);
      if (opened && fds) {
        gint32 index = -1;
        g_variant_get(opened, "(h)", &index);
        fd = g_unix_fd_list_get(fds, index, &error);
      }
      if (opened) g_variant_unref(opened);
      if (fds) g_object_unref(fds);
    } else {
      logLine("The camera portal did not grant access to the camera.");
    }
  }
  if (error) {
    logf("The camera portal failed: {}", error->message);
    g_error_free(error);
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
  return fd;
}

std::string stringProperty(const GstStructure* properties, const char* name) {
  if (!properties) return {};
  const char* value = gst_structure_get_string(properties, name);
  return value ? value : "";
}

// A rotation given as text or as a number; only quarter turns count.
int rotationProperty(const GstStructure* properties, const char* name) {
  if (!properties || !gst_structure_has_field(properties, name)) return 0;
  int value = 0;
  if (!gst_structure_get_int(properties, name, &value)) {
    const std::string text = stringProperty(properties, name);
    value = std::atoi(text.c_str());
  }
  value = ((value % 360) + 360) % 360;
  return value % 90 == 0 ? value : 0;
}

// What the streaming thread, the frame worker and the session share.
struct FrameDelivery {
  std::mutex lock;
  std::condition_variable idle;
  std::shared_ptr<CameraFrameReceiver> receiver;
  BackgroundQueue* queue = nullptr;
  bool stopped = true;
  // A frame is on its way to the worker or being handled there; the next one waits in the sink.
  bool pending = false;
  std::thread::id handler;  // the worker while it handles a frame
};

// How long stopping waits for the frame the worker is handling. Decoding a frame takes a few
// tens of milliseconds; a receiver that keeps its frame longer is left its frame (and itself).
constexpr auto kFrameHandlingWait = std::chrono::seconds(5);

void handleFrame(const std::shared_ptr<FrameDelivery>& delivery, GstSample* sample) {
  CameraFrameReceiver* receiver = nullptr;
  {
    std::lock_guard guard(delivery->lock);
    if (!delivery->stopped) {
      receiver = delivery->receiver.get();
      delivery->handler = std::this_thread::get_id();
    }
  }
  if (receiver) {
    guarded("a camera frame", [&] {
      GstVideoInfo info;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstVideoFrame frame;
      if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
          gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        CameraFrame view;
        view.pixels = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        view.width = GST_VIDEO_FRAME_WIDTH(&frame);
        view.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        view.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        receiver->cameraDidOutputFrame(view);
        gst_video_frame_unmap(&frame);
      }
    });
  }
  gst_sample_unref(sample);
  {
    std::lock_guard guard(delivery->lock);
    delivery->pending = false;
    delivery->handler = std::thread::id();
  }
  delivery->idle.notify_all();
}

// On the pipeline's streaming thread. Stopping the pipeline waits for this to return, so the
// queue it submits to is there for as long as the call lasts.
GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
  handOffAcquire(data);  // set up on the main thread, handed over by GStreamer's own locks
  std::shared_ptr<FrameDelivery> delivery = *static_cast<std::shared_ptr<FrameDelivery>*>(data);
  {
    // While the receiver is busy the sample stays in the sink, which keeps only the newest.
    std::lock_guard guard(delivery->lock);
    if (delivery->stopped || delivery->pending) return GST_FLOW_OK;
    delivery->pending = true;
  }
  GstSample* sample = gst_app_sink_try_pull_sample(sink, 0);
  if (!sample) {
    {
      std::lock_guard guard(delivery->lock);
      delivery->pending = false;
    }
    delivery->idle.notify_all();
    return GST_FLOW_OK;
  }
  delivery->queue->submit([delivery, sample] { handleFrame(delivery, sample); }, QueuePriority::Low);
  return GST_FLOW_OK;
}

// Why a pipeline stopped by itself, in words: the error's text and where it came from, or the
// end of the stream.
std::string stopCause(GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) return "the stream ended";
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  std::string cause = error && error->message ? error->message : "the stream failed";
  // GStreamer's debug text ends with the reason ("streaming stopped, reason not-linked (-1)").
  std::string detail;
  if (debug) {
    std::string text(debug);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t lastLine = text.rfind('\n');
    detail = lastLine == std::string::npos ? text : text.substr(lastLine + 1);
    if (detail.size() > 200) detail.clear();
  }
  const char* source = GST_MESSAGE_SRC_NAME(message);
  if (source && !detail.empty()) {
    cause += " (" + std::string(source) + ": " + detail + ")";
  } else if (source) {
    cause += " (" + std::string(source) + ")";
  }
  if (error) g_error_free(error);
  g_free(debug);
  return cause;
}

}  // namespace

// One session's pipeline and its delivery, shared with the camera so that the camera can stop
// a session that is still running when it goes.
struct GStreamerCameraStream {
  GstElement* pipeline = nullptr;  // owned
  std::shared_ptr<FrameDelivery> delivery;
  guint busWatch = 0;
  bool ended = false;  // the stream ended or failed of itself; told once

  ~GStreamerCameraStream() {
    stop();
    if (pipeline) gst_object_unref(pipeline);
  }

  // Main thread.
  void stop() {
    {
      std::lock_guard guard(delivery->lock);
      delivery->stopped = true;
    }
    if (busWatch) g_source_remove(busWatch);
    busWatch = 0;
    // Joins the streaming threads: no sample arrives once this returns.
    if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
    std::unique_lock guard(delivery->lock);
    if (delivery->handler == std::this_thread::get_id()) return;  // stopped from the receiver itself
    if (!delivery->idle.wait_for(guard, kFrameHandlingWait, [&] { return !delivery->pending; })) {
      logLine("ERROR: The camera's frame worker did not finish its frame; the session goes on without it.");
    }
  }
};

namespace {

gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  const auto type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
  std::shared_ptr<GStreamerCameraStream> stream = static_cast<std::weak_ptr<GStreamerCameraStream>*>(data)->lock();
  if (!stream || stream->ended) return G_SOURCE_CONTINUE;
  std::shared_ptr<CameraFrameReceiver> receiver;
  {
    std::lock_guard guard(stream->delivery->lock);
    if (stream->delivery->stopped) return G_SOURCE_CONTINUE;
    receiver = stream->delivery->receiver;
  }
  stream->ended = true;
  const std::string cause = stopCause(message);
  logf("The camera stopped: {}", cause);
  // The receiver usually ends its session here, and with it this watch.
  if (receiver) guarded("the camera's end", [&] { receiver->cameraDidStop(cause); });
  return G_SOURCE_CONTINUE;
}

const char* flipMethod(int rotation) {
  switch (rotation) {
    case 90:
      return "clockwise";
    case 180:
      return "rotate-180";
    case 270:
      return "counterclockwise";
    default:
      return "none";
  }
}

class GStreamerCameraSession final : public CameraSession {
 public:
  GStreamerCameraSession(CameraDevice device, std::shared_ptr<GStreamerCameraStream> stream, GtkWidget* previewWidget,
                         GstElement* fillCrop)
      : device_(std::move(device)), stream_(std::move(stream)) {
    preview_.widget = previewWidget;
    preview_.fillCrop = fillCrop;
  }
  ~GStreamerCameraSession() override {
    stop();
    // The receiver goes on the main thread, after the last frame.
    std::shared_ptr<CameraFrameReceiver> receiver;
    {
      std::lock_guard guard(stream_->delivery->lock);
      if (!stream_->delivery->pending) receiver = std::move(stream_->delivery->receiver);
    }
    stream_.reset();
    if (preview_.widget) g_object_unref(preview_.widget);
    if (holder_) gtk_widget_destroy(holder_);
  }

  bool start() override {
    // gtksink opens a window of its own when it starts with a widget outside any window; until
    // the scanner screen takes the preview, it waits in an offscreen window of the session.
    GtkWidget* widget = preview_.widget;
    if (widget && !gtk_widget_is_toplevel(gtk_widget_get_toplevel(widget))) {
      if (!holder_) holder_ = gtk_offscreen_window_new();
      gtk_container_add(GTK_CONTAINER(holder_), widget);
    }
    {
      std::lock_guard guard(stream_->delivery->lock);
      stream_->delivery->stopped = false;
    }
    stream_->ended = false;
    if (!stream_->busWatch) {
      GstBus* bus = gst_element_get_bus(stream_->pipeline);
      stream_->busWatch = gst_bus_add_watch_full(
          bus, G_PRIORITY_DEFAULT, onBusMessage, new std::weak_ptr<GStreamerCameraStream>(stream_),
          [](gpointer data) { delete static_cast<std::weak_ptr<GStreamerCameraStream>*>(data); });
      gst_object_unref(bus);
    }
    if (gst_element_set_state(stream_->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      stop();
      return false;
    }
    return true;
  }
  void stop() override { stream_->stop(); }
  CameraPreview* preview() override { return &preview_; }
  const CameraDevice& device() const override { return device_; }

 private:
  CameraDevice device_;
  std::shared_ptr<GStreamerCameraStream> stream_;
  CameraPreview preview_;
  GtkWidget* holder_ = nullptr;
};

GstElement* makeElement(const char* factory, const char* name = nullptr) {
  return gst_element_factory_make(factory, name);
}

}  // namespace

std::optional<std::string> GStreamerCamera::sourceDescriptionFromEnvironment() {
  const char* value = std::getenv("PELMORA_CAMERA_SOURCE");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

GStreamerCamera::~GStreamerCamera() {
  // A session still running (its owner outlives the camera) calls nothing of ours any more.
  for (const auto& weak : streams_) {
    if (auto stream = weak.lock()) stream->stop();
  }
  if (portalFd_ >= 0) ::close(portalFd_);
}

GStreamerCamera::GStreamerCamera(Options options) : options_(std::move(options)) {}

// GStreamer starts when the camera is first asked for, not with the window: its start (the
// plugin registry) would come before the web process's in every app's start-up.
bool GStreamerCamera::started() const {
  static const bool started = [] {
    GError* error = nullptr;
    const bool done = gst_init_check(nullptr, nullptr, &error);
    if (error) {
      logf("GStreamer could not start: {}", error->message);
      g_error_free(error);
    }
    return done;
  }();
  return started;
}

bool GStreamerCamera::isCaptureAvailable() const {
  if (!started()) return false;
  if (options_.sourceDescription) return true;
  for (const char* source : {"pipewiresrc", "libcamerasrc", "v4l2src"}) {
    if (GstElementFactory* factory = gst_element_factory_find(source)) {
      gst_object_unref(factory);
      return true;
    }
  }
  return false;
}

std::vector<CameraDevice> GStreamerCamera::devices() {
  std::vector<CameraDevice> found;
  if (!started()) return found;
  if (options_.sourceDescription) {
    found.push_back(CameraDevice{kPipelineDeviceId, "pipeline camera", CameraPosition::Back, options_.sourceRotation});
    return found;
  }
  if (runsInFlatpak()) {
    if (portalFd_ < 0) portalFd_ = openCameraThroughPortal();
    if (portalFd_ >= 0) found.push_back(CameraDevice{kPortalDeviceId, "camera", CameraPosition::Back, 0});
    return found;
  }
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  if (!gst_device_monitor_start(monitor)) {
    gst_object_unref(monitor);
    return found;
  }
  GList* list = gst_device_monitor_get_devices(monitor);
  for (GList* item = list; item; item = item->next) {
    GstDevice* device = GST_DEVICE(item->data);
    GstStructure* properties = gst_device_get_properties(device);
    gchar* name = gst_device_get_display_name(device);
    CameraDevice camera;
    camera.name = name ? name : "camera";
    // The node's object path (PipeWire) or device node (V4L2) tells devices apart.
    camera.id = stringProperty(properties, "object.path");
    if (camera.id.empty()) camera.id = stringProperty(properties, "device.path");
    if (camera.id.empty()) camera.id = stringProperty(properties, "api.v4l2.path");
    if (camera.id.empty()) camera.id = camera.name;
    camera.position = stringProperty(properties, "api.libcamera.location") == "front" ? CameraPosition::Front
                                                                                     : CameraPosition::Back;
    camera.rotation = rotationProperty(properties, "api.libcamera.rotation");
    found.push_back(std::move(camera));
    g_free(name);
    if (properties) gst_structure_free(properties);
  }
  g_list_free_full(list, gst_object_unref);
  gst_device_monitor_stop(monitor);
  gst_object_unref(monitor);
  return found;
}

std::optional<CameraDevice> GStreamerCamera::defaultDevice() {
  std::vector<CameraDevice> all = devices();
  if (all.empty()) return std::nullopt;
  for (const CameraDevice& device : all) {
    if (device.position == CameraPosition::Back) return device;
  }
  return all.front();
}

CameraResult<CameraSession> GStreamerCamera::openSession(const CameraDevice& device,
                                                         std::shared_ptr<CameraFrameReceiver> receiver) {
  CameraResult<CameraSession> result;
  if (!started()) {
    result.error = CameraSetupError::NoDevice;
    return result;
  }
  // The device's source element.
  GstElement* source = nullptr;
  if (options_.sourceDescription && device.id == kPipelineDeviceId) {
    GError* error = nullptr;
    source = gst_parse_bin_from_description(options_.sourceDescription->c_str(), TRUE, &error);
    if (error) {
      logf("The camera source \"{}\" is not a pipeline: {}", *options_.sourceDescription, error->message);
      g_error_free(error);
      if (source) gst_object_unref(source);
      source = nullptr;
    }
  } else if (device.id == kPortalDeviceId && portalFd_ >= 0) {
    source = makeElement("pipewiresrc");
    if (source) {
      const int fd = ::dup(portalFd_);  // the source closes its descriptor when it stops
      g_object_set(source, "fd", fd, nullptr);
    }
  } else {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    if (gst_device_monitor_start(monitor)) {
      GList* list = gst_device_monitor_get_devices(monitor);
      for (GList* item = list; item && !source; item = item->next) {
        GstDevice* candidate = GST_DEVICE(item->data);
        GstStructure* properties = gst_device_get_properties(candidate);
        gchar* name = gst_device_get_display_name(candidate);
        std::string id = stringProperty(properties, "object.path");
        if (id.empty()) id = stringProperty(properties, "device.path");
        if (id.empty()) id = stringProperty(properties, "api.v4l2.path");
        if (id.empty()) id = name ? name : "camera";
        if (id == device.id) source = gst_device_create_element(candidate, nullptr);
        g_free(name);
        if (properties) gst_structure_free(properties);
      }
      g_list_free_full(list, gst_object_unref);
      gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
  }
  if (!source) {
    result.error = CameraSetupError::NoDeviceInput;
    return result;
  }

  GstElement* pipeline = gst_pipeline_new("pelmora-camera");
  gst_bin_add(GST_BIN(pipeline), source);  // the pipeline owns every element from here on
  auto fail = [&](CameraSetupError error) {
    gst_object_unref(pipeline);
    result.error = error;
    return std::move(result);
  };

  GstElement* appsink = makeElement("appsink");
  if (!appsink) return fail(CameraSetupError::NoOutput);
  gst_bin_add(GST_BIN(pipeline), appsink);

  GstElement* tee = makeElement("tee");
  GstElement* frameQueue = makeElement("queue");
  GstElement* frameConvert = makeElement("videoconvert");
  GstElement* capsFilter = makeElement("capsfilter");
  if (!tee || !frameQueue || !frameConvert || !capsFilter) {
    for (GstElement* made : {tee, frameQueue, frameConvert, capsFilter}) {
      if (made) gst_object_unref(made);
    }
    return fail(CameraSetupError::NoHighQuality);
  }
  gst_bin_add_many(GST_BIN(pipeline), tee, frameQueue, frameConvert, capsFilter, nullptr);
  GstCaps* bgra = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", nullptr);
  g_object_set(capsFilter, "caps", bgra, nullptr);
  gst_caps_unref(bgra);
  g_object_set(frameQueue, "max-size-buffers", 1u, "leaky", 2 /* downstream: drop the older */, nullptr);

  if (!gst_element_link(source, tee)) return fail(CameraSetupError::CannotAddInput);

  g_object_set(appsink, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, nullptr);
  if (!gst_element_link_many(tee, frameQueue, frameConvert, capsFilter, appsink, nullptr)) {
    return fail(CameraSetupError::CannotAddOutput);
  }

  GstElement* previewQueue = makeElement("queue");
  GstElement* previewConvert = makeElement("videoconvert");
  GstElement* previewFlip = makeElement("videoflip");
  GstElement* previewCrop = makeElement("aspectratiocrop");
  GstElement* previewSink = makeElement("gtksink");
  if (!previewQueue || !previewConvert || !previewFlip || !previewCrop || !previewSink) {
    for (GstElement* made : {previewQueue, previewConvert, previewFlip, previewCrop, previewSink}) {
      if (made) gst_object_unref(made);
    }
    return fail(CameraSetupError::CannotAddOutput);
  }
  gst_bin_add_many(GST_BIN(pipeline), previewQueue, previewConvert, previewFlip, previewCrop, previewSink, nullptr);
  g_object_set(previewQueue, "max-size-buffers", 1u, "leaky", 2, nullptr);
  gst_util_set_object_arg(G_OBJECT(previewFlip), "method", flipMethod(device.rotation));
  g_object_set(previewSink, "sync", FALSE, nullptr);
  if (!gst_element_link_many(tee, previewQueue, previewConvert, previewFlip, previewCrop, previewSink, nullptr)) {
    return fail(CameraSetupError::CannotAddOutput);
  }
  GtkWidget* widget = nullptr;
  g_object_get(previewSink, "widget", &widget, nullptr);
  if (!widget) return fail(CameraSetupError::CannotAddOutput);

  auto delivery = std::make_shared<FrameDelivery>();
  delivery->receiver = std::move(receiver);
  delivery->queue = options_.frameQueue;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onNewSample;
  auto* handed = new std::shared_ptr<FrameDelivery>(delivery);
  handOffRelease(handed);
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, handed, [](gpointer data) {
    handOffAcquire(data);
    delete static_cast<std::shared_ptr<FrameDelivery>*>(data);
  });
  auto stream = std::make_shared<GStreamerCameraStream>();
  stream->pipeline = pipeline;
  stream->delivery = std::move(delivery);
  std::erase_if(streams_, [](const std::weak_ptr<GStreamerCameraStream>& weak) { return weak.expired(); });
  streams_.push_back(stream);
  result.value = std::make_unique<GStreamerCameraSession>(device, std::move(stream), widget, previewCrop);
  return result;
}

}  // namespace pelmora
