// The @PLUGIN@ service. The page calls it with
//   await pelmora.exec.promise('@PLUGIN@', 'greet', ['Ada'])   // → "Hello, Ada"
#include "pelmora/command_delegate.h"
#include "pelmora/plugin.h"
#include "pelmora/plugin_result.h"

#include <memory>
#include <string>

// Answers one action, greet: the constructor ties that name to a method, and a call sends a single
// result under the command's own callback id, or nothing when there is no delegate to send it
// through.
class @PLUGIN_CLASS@ : public pelmora::PLMPlugin {
 public:
  explicit @PLUGIN_CLASS@(const std::shared_ptr<pelmora::PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
    registerAction("greet", &@PLUGIN_CLASS@::greet);
  }

  void greet(const pelmora::PLMInvokedUrlCommand& command) {
    using pelmora::PLMCommandStatus;
    using pelmora::PLMPluginResult;
    auto delegate = commandDelegate();
    if (!delegate) return;
    const auto name = command.argumentAtIndex(0, "world");
    // A first argument such as 42 gets the Error result here, because get<std::string>() below
    // throws on JSON that is not a string.
    if (!name.is_string()) {
      delegate->sendPluginResult(
          PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error, "greet takes a name"),
          command.callbackId());
      return;
    }
    delegate->sendPluginResult(
        PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, "Hello, " + name.get<std::string>()),
        command.callbackId());
  }
};

PLM_REGISTER_PLUGIN_CLASS(@PLUGIN_CLASS@);
