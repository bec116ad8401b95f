#include "virtual_display.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace pelmora {

VirtualDisplay::~VirtualDisplay() { stop(); }

bool isDisplayProbeNoise(std::string_view line) {
  // With -displayfd Xvfb tries display numbers in turn, and says so for each one that is taken.
  return line.find("SocketCreateListener() failed") != std::string_view::npos ||
         line.find("server already running") != std::string_view::npos;
}

namespace {

// Copies Xvfb's messages to our stderr, without the probe noise, until Xvfb closes its end.
void relayMessages(int fd) {
  std::thread([fd] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        const std::string_view line(pending.data(), end + 1);
        if (!isDisplayProbeNoise(line)) std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
    if (!pending.empty() && !isDisplayProbeNoise(pending)) std::fprintf(stderr, "%s\n", pending.c_str());
    ::close(fd);
  }).detach();  // ends with Xvfb; never keeps the program from exiting
}

}  // namespace

std::string VirtualDisplay::start(int width, int height) {
  int displayPipe[2];
  if (::pipe2(displayPipe, O_CLOEXEC) != 0) return fmt::format("cannot make a pipe: {}", std::strerror(errno));
  int messagePipe[2];
  if (::pipe2(messagePipe, O_CLOEXEC) != 0) {
    ::close(displayPipe[0]);
    ::close(displayPipe[1]);
    return fmt::format("cannot make a pipe: {}", std::strerror(errno));
  }
  const pid_t parent = ::getpid();
  const std::string screen = fmt::format("{}x{}x24", width, height);
  const std::string displayFd = std::to_string(displayPipe[1]);
  const pid_t child = ::fork();
  if (child < 0) {
    for (int fd : {displayPipe[0], displayPipe[1], messagePipe[0], messagePipe[1]}) ::close(fd);
    return fmt::format("cannot start Xvfb: {}", std::strerror(errno));
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);  // the parent is already gone
    ::fcntl(displayPipe[1], F_SETFD, 0);     // Xvfb writes the display number here
    ::dup2(messagePipe[1], STDERR_FILENO);   // and its messages here, for relayMessages
    // Its own process group: a Ctrl-C in the terminal reaches pelmora, which stops it in order.
    ::setpgid(0, 0);
    std::vector<const char*> arguments = {"Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(),
                                          "-nolisten", "tcp", "-noreset", nullptr};
    ::execvp("Xvfb", const_cast<char* const*>(arguments.data()));
    ::_exit(127);
  }
  ::close(displayPipe[1]);
  ::close(messagePipe[1]);
  relayMessages(messagePipe[0]);
  pid_ = child;
  std::string number;
  for (;;) {
    pollfd ready{displayPipe[0], POLLIN, 0};
    const int polled = ::poll(&ready, 1, 15000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[32];
    const ssize_t got = ::read(displayPipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(displayPipe[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    stop();
    return "Xvfb did not start (is the xvfb package installed?)";
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return {};
}

void VirtualDisplay::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace pelmora
