#pragma once
// The application object: what the host needs of the running application beyond its
// window. Lifecycle changes, memory warnings and termination are posted by the backend as
// notifications on the default centre (pelmora/notification_center.h), on the main thread;
// URLs the application is asked to open reach the host through the open-URL handler.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace pelmora {

class Url;

class Application {
 public:
  using OpenURLHandler = std::function<bool(const std::optional<Url>& url)>;

  virtual ~Application() = default;

  // Hands `url` to the system's default handler for its scheme (a browser, a mail client).
  // False when no handler takes it. Main thread.
  virtual bool openURLExternally(const Url& url) = 0;

  // The general pasteboard's text, when it holds text.
  virtual std::optional<std::string> pasteboardString() = 0;
  // Stores text on the pasteboard under `type` (a type name such as "public.text").
  virtual void setPasteboardString(const std::string& text, const std::string& type) = 0;

  // Whether the device runs several applications at once.
  virtual bool deviceSupportsMultitasking() const = 0;

  // Shows or hides a busy indicator for network activity.
  virtual void setNetworkActivityIndicatorVisible(bool visible) = 0;

  // Background running time: keeps the application alive while work the user started is under
  // way, so that closing its window does not end the process before every hold is released.
  // Answers a token for endBackgroundTask, or 0 when the platform holds nothing. Ending a token
  // twice, or ending 0, does nothing. Any thread.
  virtual std::uint64_t beginBackgroundTask() { return 0; }
  virtual void endBackgroundTask(std::uint64_t token) {}
};

}  // namespace pelmora
