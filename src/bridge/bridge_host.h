#pragma once
// What the bridge (the command queue and the command delegate) needs of the host it serves,
// and no more: the web view engine whose page sends the calls and takes the results, plugin
// lookup, the settings and user agent that plugins are given, the package's web content folder,
// the check of which document may use the bridge, and the two halves of the bridge, which the
// host owns. The view controller implements it (host/view_controller.h); tests and benchmarks
// give the bridge a fake of their own (tests/fakes/fake_bridge_host.h).
//
// The bridge keeps its host weakly: a queue or delegate whose host is gone does nothing. It
// calls the host on the main thread, except that the command delegate passes settings() and
// userAgent() on from whichever thread a plugin asks on.

#include "pelmora/preferences.h"
#include "pelmora/url.h"

#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMCommandDelegateImpl;
class PLMCommandQueue;
class PLMPlugin;
class PLMWebViewEngineProtocol;

class PLMBridgeHost {
 public:
  virtual ~PLMBridgeHost() = default;

  // The engine of the page the bridge serves; null while there is none.
  virtual const std::shared_ptr<PLMWebViewEngineProtocol>& webViewEngine() const = 0;
  // The bridge's halves. The delegate asks for the queue once, when it is made.
  virtual const std::shared_ptr<PLMCommandQueue>& commandQueue() const = 0;
  virtual const std::shared_ptr<PLMCommandDelegateImpl>& commandDelegate() const = 0;

  // The plugin serving the service `pluginName` (its name compared ignoring case), made and
  // registered with the host on first use; null when the app has no such service or its class
  // cannot be made.
  virtual std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& pluginName) = 0;
  // A call named a service that has no plugin: the host may tell the developer why.
  virtual void adviseOnMissingService(const std::string& pluginName) = 0;

  // The document check: whether calls from the document at `documentURL` may run; none (an
  // unknown document) may not. A refusal is the host's to log.
  virtual bool mayUseBridge(const std::optional<Url>& documentURL) const = 0;
  // What each call of a document that may not use the bridge is answered with.
  virtual std::string bridgeRefusalText(const std::optional<Url>& documentURL) const = 0;

  // The host's preferences and user agent, as the command delegate hands them to plugins.
  virtual const std::shared_ptr<PLMSettings>& settings() const = 0;
  virtual std::string userAgent() = 0;
  // The app package folder, and the name of the web content folder in it: the folder that the
  // delegate's pathForResource never leaves.
  virtual const std::string& bundlePath() const = 0;
  virtual const std::string& wwwFolderName() const = 0;
};

}  // namespace pelmora
