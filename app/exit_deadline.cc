/*
 * Keeps one status for the whole process and gives each call its own detached sleeper thread, so
 * the earliest deadline to run out ends the process, with the first call's status.
 */
#include "exit_deadline.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace pelmora {

namespace {

std::atomic<bool> decided{false};
std::atomic<int> decidedStatus{0};

}  // namespace

void endWithin(int status, double seconds) {
  // exchange returns the old flag, so just the first call stores its status: after 143, a later
  // call with 0 still ends with 143.
  if (!decided.exchange(true)) decidedStatus = status;
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int status = decidedStatus.load();
    char line[200];
    const int length = std::snprintf(line, sizeof line,
                                     "pelmora: the host did not end within %.0f s of being asked to (a thread is "
                                     "stuck); ending it with status %d\n",
                                     seconds, status);
    if (length > 0) {
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, static_cast<std::size_t>(length));
    }
    ::_exit(status);
  }).detach();
}

}  // namespace pelmora
