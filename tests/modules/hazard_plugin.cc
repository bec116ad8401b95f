// A plugin module that misbehaves on purpose, for tests of the whole program (it is built as
// tests/modules/hazard.so and copied into an app package's plugins/). Service class
// PLMTestHazard; its actions:
//   blockOnFifo [path]  in the background, opens the FIFO at `path` for reading, which blocks
//                       until a writer comes (none does); then answers OK
//   crash []            writes through a null pointer on the main thread (SIGSEGV)
//   crashLater []       the same in a background task
//   ping []             answers OK with "pong"

#include "pelmora/command_delegate.h"
#include "pelmora/plugin.h"
#include "pelmora/plugin_result.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

using pelmora::PLMCommandStatus;
using pelmora::PLMInvokedUrlCommand;
using pelmora::PLMPluginResult;

void crashNow() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

class PLMTestHazard : public pelmora::PLMPlugin {
 public:
  explicit PLMTestHazard(const std::shared_ptr<pelmora::PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
    registerAction("blockOnFifo", &PLMTestHazard::blockOnFifo);
    registerAction("crash", &PLMTestHazard::crash);
    registerAction("crashLater", &PLMTestHazard::crashLater);
    registerAction("ping", &PLMTestHazard::ping);
  }

  void blockOnFifo(const PLMInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    const pelmora::Json path = command.argumentAtIndex(0);
    if (!delegate || !path.is_string()) return;
    delegate->runInBackground([delegate, path = path.get<std::string>(), callbackId = command.callbackId()] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0) ::close(fd);
      delegate->sendPluginResult(PLMPluginResult::resultWithStatus(PLMCommandStatus::OK), callbackId);
    });
  }

  void crash(const PLMInvokedUrlCommand&) { crashNow(); }

  void crashLater(const PLMInvokedUrlCommand&) {
    if (auto delegate = commandDelegate()) delegate->runInBackground([] { crashNow(); });
  }

  void ping(const PLMInvokedUrlCommand& command) {
    if (auto delegate = commandDelegate()) {
      delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::OK, "pong"),
                                 command.callbackId());
    }
  }
};

}  // namespace

PLM_REGISTER_PLUGIN_CLASS(PLMTestHazard);
