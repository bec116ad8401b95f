#pragma once
// The built-in "App" service: lets a page end the program, as self-test pages do.
//
//   exit [code, text]   the program prints `text` and exits with `code` (an integer, 0 when
//                        absent); answers OK first so the page's call completes.
//   isSelfTest []        answers true when the program runs the page's own tests
//                        (`pelmora run --self-test`), so a page knows to run them.

#include "pelmora/plugin.h"

#include <functional>
#include <string>

namespace pelmora {

class PLMApp : public PLMPlugin {
 public:
  using ExitHandler = std::function<void(int code, const std::string& text)>;

  explicit PLMApp(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void exit(const PLMInvokedUrlCommand& command);
  void isSelfTest(const PLMInvokedUrlCommand& command);

  // Where exit goes; the program entry sets it. Without a handler the action answers an error.
  static void setExitHandler(ExitHandler handler);
  static void setSelfTest(bool selfTest);
};

}  // namespace pelmora
