#pragma once
// Loading code at run time: a shared library (a plugin module of an app package) is mapped
// into the process, and its static initialisers run, which is how its plugin classes join the
// class table. A loaded module stays loaded for the life of the process: its classes and
// their code are referenced from then on.
//
// Main thread, before the host's plugins are created.

#include <optional>
#include <string>

namespace pelmora {

class ModuleLoader {
 public:
  virtual ~ModuleLoader() = default;
  // Loads the shared library at `path`; none on success, else the loader's message (which
  // names the cause, e.g. a missing symbol or a file that is no shared library).
  virtual std::optional<std::string> load(const std::string& path) = 0;
};

}  // namespace pelmora
