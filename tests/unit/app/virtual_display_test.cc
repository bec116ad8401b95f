#include "virtual_display.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Xvfb -displayfd tries displays in turn and writes two lines for each busy one: those go, the
// rest of what it says stays.
TEST(VirtualDisplay, OnlyTheBusyDisplayProbeLinesAreNoise) {
  EXPECT_TRUE(isDisplayProbeNoise("_XSERVTransSocketUNIXCreateListener: ...SocketCreateListener() failed\n"));
  EXPECT_TRUE(isDisplayProbeNoise("_XSERVTransMakeAllCOTSServerListeners: server already running\n"));
  EXPECT_FALSE(isDisplayProbeNoise("(EE) Fatal server error:\n"));
  EXPECT_FALSE(isDisplayProbeNoise("(EE) Cannot establish any listening sockets - Make sure an X server isn't already running(EE)\n"));
  EXPECT_FALSE(isDisplayProbeNoise("The XKEYBOARD keymap compiler (xkbcomp) reports:\n"));
}

}  // namespace
}  // namespace pelmora
