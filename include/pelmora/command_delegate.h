#pragma once
// What plugins use to talk to the host: send results to the page, evaluate script, run work
// in the background, look up other plugins, reach the host's settings and resources.

#include "pelmora/plugin_result.h"
#include "pelmora/preferences.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMPlugin;
class Url;
struct Platform;

class PLMCommandDelegate {
 public:
  using UrlTransformer = std::function<Url(const Url&)>;

  virtual ~PLMCommandDelegate() = default;

  // The absolute path of a file in the web content folder ("www/<path>"), or none.
  virtual std::optional<std::string> pathForResource(const std::string& path) = 0;
  // The plugin serving `pluginName`, created on first use; null when none is configured.
  virtual std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& pluginName) = 0;
  // Delivers `result` to the page callback `callbackId`. Safe from any thread; the callback
  // expression is always evaluated on the main thread.
  virtual void sendPluginResult(const PLMPluginResult& result, const std::optional<std::string>& callbackId) = 0;
  // Evaluates `script` in the page, wrapped so that calls it queues come back to the host.
  virtual void evalJs(const std::string& script) = 0;
  // Not scheduled: evaluated at once (REQUIRES: main thread). Scheduled: as sendPluginResult.
  virtual void evalJs(const std::string& script, bool scheduledOnRunLoop) = 0;
  // Runs `task` on the shared default-priority background queue.
  virtual void runInBackground(std::function<void()> task) = 0;
  virtual std::string userAgent() = 0;
  // The host's preferences (shared and mutable; main thread only).
  virtual std::shared_ptr<PLMSettings> settings() = 0;
  virtual UrlTransformer urlTransformer() const = 0;
  virtual void setUrlTransformer(UrlTransformer transformer) = 0;

  // The platform services the host was built with.
  virtual const Platform& platform() const = 0;
};

}  // namespace pelmora
