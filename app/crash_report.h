#pragma once
// The line the program leaves when it dies of a fault: for SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT and SIGSYS, a handler writes to standard error
//
//   pelmora: fatal signal SIGSEGV in Notes.crash (class NotesPlugin, from /app/plugins/notes.so)
//   pelmora: fatal signal SIGBUS in a background task of Zip.unzip (class ZipPlugin, built into the host)
//   pelmora: fatal signal SIGABRT outside any plugin action
//
// naming the plugin action that was running on the thread that faulted (bridge/running_action.h),
// with async-signal-safe calls only (write(2); nothing allocates, locks or formats). Then it puts
// back the handler it found (the default one, unless another part of the process had installed
// its own first) and raises the signal again, so the process ends as the signal would have ended
// it: the exit status and the core dump are kept. Standard error is the line's only way out: the
// journal cannot be written from a signal handler (a program the desktop starts has its standard
// error in the journal anyway).

#include <cstddef>

namespace pelmora {

// Installs the handlers, with an alternate stack for the calling thread (so that a stack
// overflow on it is reported too). Call once, early in main, before other libraries install
// handlers of their own (which then hand on to these).
void installCrashReport();

// The report's line for `signal` and `action` (null: none ran), written into `buffer`; its
// length. What the handler writes; async-signal-safe.
struct RunningAction;
std::size_t crashReportLine(int signal, const RunningAction* action, char* buffer, std::size_t size);

}  // namespace pelmora
