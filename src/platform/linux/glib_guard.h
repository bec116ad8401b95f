#pragma once
// No exception may unwind through a GLib or GTK callback: every callback body runs guarded.

#include "base/log.h"

#include <exception>

namespace pelmora {

// Runs `body`; an exception it throws is logged as "ERROR: <what> threw: ..." and stops there.
template <typename F>
void guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    logf("ERROR: {} threw: {}", what, error.what());
  } catch (...) {
    logf("ERROR: {} threw.", what);
  }
}

}  // namespace pelmora
