#pragma once
// A second launch of a running app hands its URLs to the running instance over the D-Bus
// session bus (GtkApplicationBackend, one name per app id). Without a session bus GApplication
// quietly runs every launch as an instance of its own; this says so when it happens.

#include <string>

namespace pelmora {

class InstanceHandOffCheck {
 public:
  // Whether the session bus can be reached (GIO's shared connection, which GApplication then
  // uses too).
  static bool sessionBusReachable();

  // Without a session bus: takes the app's instance lock (a file under $XDG_RUNTIME_DIR, else
  // under `homeDirectory`) and, when another launch of `appId` holds it, writes one warning
  // line to stderr. Answers whether it warned. The lock is held until this object goes.
  bool warnWhenAnotherInstanceRuns(const std::string& appId, const std::string& homeDirectory);

  InstanceHandOffCheck() = default;
  ~InstanceHandOffCheck();
  InstanceHandOffCheck(const InstanceHandOffCheck&) = delete;
  InstanceHandOffCheck& operator=(const InstanceHandOffCheck&) = delete;

 private:
  int lockFd_ = -1;
};

}  // namespace pelmora
