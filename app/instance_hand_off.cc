/*
 * Detects a second launch by an exclusive flock on a file named after the app id, held through the
 * descriptor in lockFd_. The kernel drops the lock when the process dies, so a file left behind
 * does not count as a running instance.
 */
#include "instance_hand_off.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace pelmora {

bool InstanceHandOffCheck::sessionBusReachable() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_object_unref(bus);
  return true;
}

InstanceHandOffCheck::~InstanceHandOffCheck() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool InstanceHandOffCheck::warnWhenAnotherInstanceRuns(const std::string& appId, const std::string& homeDirectory) {
  namespace fs = std::filesystem;
  fs::path folder = homeDirectory;
  // A relative or empty value is passed over, which leaves the home directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    folder = fs::path(runtime) / "pelmora";
    std::error_code error;
    fs::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
  }
  const fs::path lockPath = folder / (appId + ".instance-lock");
  // A repeated call reuses the open descriptor. O_CLOEXEC keeps a program started by exec from
  // inheriting it, which would hold the lock past this object's end.
  if (lockFd_ < 0) lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lockFd_ < 0) return false;  // no lock, no knowledge of other launches: nothing to say
  // Only EWOULDBLOCK means that another launch holds the lock; success and other errors both end
  // without a warning.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
  std::fprintf(stderr,
               "pelmora: warning: %s is already running, and there is no D-Bus session bus, so the single-instance "
               "hand-off is off: this launch runs as a second instance instead of handing its URLs to the running "
               "one (start both in one session with a bus, e.g. under dbus-run-session)\n",
               appId.c_str());
  return true;
}

}  // namespace pelmora
