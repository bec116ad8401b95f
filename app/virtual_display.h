#pragma once
// `pelmora run --headless` on a machine without a display: an Xvfb server of its own, started
// as this process's child and stopped with it. The server is told to end when its parent
// ends (PR_SET_PDEATHSIG), so stopping `pelmora` in any way, even with SIGKILL, stops it too.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelmora {

// Whether a line Xvfb writes is one of those it writes for each busy display it tries
// ("... SocketCreateListener() failed", "... server already running"): those are left out.
bool isDisplayProbeNoise(std::string_view line);

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Starts Xvfb with one screen of `width`x`height` (24-bit) and waits until it is ready;
  // sets DISPLAY. Empty on success, else why it could not start.
  std::string start(int width, int height);
  // Stops the server (SIGTERM, then waits for it).
  void stop();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace pelmora
