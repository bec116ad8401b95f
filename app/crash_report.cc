#include "crash_report.h"

#include "bridge/running_action.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>

namespace pelmora {

namespace {

constexpr std::array<int, 6> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
// The handlers found at installation, in the order of kFatalSignals.
struct sigaction previousActions[kFatalSignals.size()];

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGSYS:
      return "SIGSYS";
    default:
      return "(unknown)";
  }
}

// Appends to a fixed buffer, keeping its last place free; what does not fit is cut. Control
// characters become '?', so that no text forges a line of its own.
struct LineWriter {
  char* buffer;
  std::size_t size;
  std::size_t length = 0;
  void add(const char* text) {
    for (; text && *text && length + 1 < size; ++text) {
      const auto byte = static_cast<unsigned char>(*text);
      buffer[length++] = byte < 0x20 || byte == 0x7F ? '?' : *text;
    }
  }
};

void report(int signal) {
  char line[1024];
  const std::size_t length = crashReportLine(signal, runningActionOnThisThread(), line, sizeof line);
  std::size_t written = 0;
  while (written < length) {
    const ssize_t count = ::write(STDERR_FILENO, line + written, length - written);
    if (count <= 0) break;
    written += static_cast<std::size_t>(count);
  }
}

void handleFatalSignal(int signal) {
  report(signal);
  // The handler that was there before takes the signal now, as it would have without this one.
  for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
    if (kFatalSignals[index] == signal) ::sigaction(signal, &previousActions[index], nullptr);
  }
  // Delivered when this handler returns (the signal is blocked while it runs): a fault of the
  // code itself then faults again under the old handler, a raised signal arrives as it is.
  ::raise(signal);
}

}  // namespace

std::size_t crashReportLine(int signal, const RunningAction* action, char* buffer, std::size_t size) {
  if (size < 2) return 0;
  LineWriter line{buffer, size};
  line.add("pelmora: fatal signal ");
  line.add(signalName(signal));
  if (!action) {
    line.add(" outside any plugin action");
  } else {
    line.add(action->background ? " in a background task of " : " in ");
    line.add(action->service);
    line.add(".");
    line.add(action->action);
    line.add(" (class ");
    line.add(action->className);
    if (action->module) {
      line.add(", from ");
      line.add(action->module);
      line.add(")");
    } else {
      line.add(", built into the host)");
    }
  }
  // The writer keeps the last place for the newline.
  buffer[line.length++] = '\n';
  return line.length;
}

void installCrashReport() {
  // Room for the handler when the thread's own stack is what overflowed.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = handleFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (std::size_t index = 0; index < kFatalSignals.size(); ++index) {
    ::sigaction(kFatalSignals[index], &action, &previousActions[index]);
  }
}

}  // namespace pelmora
