#pragma once
// Fatal configuration errors: a configuration that the application cannot start with (for
// instance an unrecognised persistent file location of the file service). The message is
// written to the log and handed to a process-wide handler, which by default ends the process
// with exit status 1. A host or a test installs its own handler to stop start-up its own way
// or to record the message; code that reports such an error must stop what it was doing
// when the handler returns.

#include <functional>
#include <string>

namespace pelmora {

using FatalConfigurationErrorHandler = std::function<void(const std::string& message)>;

// Writes `message` to the log, then calls the handler. Safe from any thread.
void fatalConfigurationError(const std::string& message);

// Installs `handler` (none restores the default) and returns the previous one.
FatalConfigurationErrorHandler setFatalConfigurationErrorHandler(FatalConfigurationErrorHandler handler);

}  // namespace pelmora
