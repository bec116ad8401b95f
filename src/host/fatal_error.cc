/*
 * Logs a fatal configuration error and hands it to one process-wide handler, guarded by a mutex;
 * an empty handler stands for the default, which exits.
 */
#include "host/fatal_error.h"

#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace pelmora {

namespace {

std::mutex& handlerLock() {
  static std::mutex lock;
  return lock;
}

FatalConfigurationErrorHandler& installedHandler() {
  static FatalConfigurationErrorHandler handler;
  return handler;
}

void exitWithFailure(const std::string&) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

void fatalConfigurationError(const std::string& message) {
  logLine(message);
  FatalConfigurationErrorHandler handler;
  {
    // The handler is copied under the lock but called after its release, so it may install another
    // handler itself without deadlocking on this non-recursive mutex.
    std::lock_guard guard(handlerLock());
    handler = installedHandler();
  }
  if (handler) {
    handler(message);
  } else {
    exitWithFailure(message);
  }
}

FatalConfigurationErrorHandler setFatalConfigurationErrorHandler(FatalConfigurationErrorHandler handler) {
  std::lock_guard guard(handlerLock());
  FatalConfigurationErrorHandler previous = std::move(installedHandler());
  installedHandler() = std::move(handler);
  return previous;
}

}  // namespace pelmora
