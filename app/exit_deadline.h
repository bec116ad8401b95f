#pragma once
// Once the program has decided to end (the page asked to exit, --timeout ran out, a signal came),
// nothing may keep it from ending: not a background task stuck in a system call (a FIFO opened
// for reading, a device that never answers), nor a thread some part of the host joins while it
// tears down. endWithin starts a thread that, unless the process has ended by then, writes one
// line to standard error and ends it with _exit after `seconds`, with the status of the first
// decision: the status the program meant to end with stays. The thread holds nothing but
// numbers, so the process may exit normally while it sleeps.

namespace pelmora {

// The program ends with `status` (unless an earlier call named another): ends it within
// `seconds` from now whatever still runs.
void endWithin(int status, double seconds);

}  // namespace pelmora
