#pragma once
// Plugin modules through the dynamic linker (dlopen, all symbols bound at load, kept local to
// the module; the module's references to the host resolve against the `pelmora` program,
// which exports its symbols).

#include "platform/module_loader.h"

namespace pelmora {

class DlModuleLoader final : public ModuleLoader {
 public:
  std::optional<std::string> load(const std::string& path) override;
};

}  // namespace pelmora
