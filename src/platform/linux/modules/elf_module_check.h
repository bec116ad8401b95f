#pragma once
// A look at a shared library's ELF headers before the dynamic linker maps it. The linker maps
// each loadable segment as its program header says; a segment that reaches past the end of a
// file cut short is mapped all the same, and the first touch of a page past the end kills the
// process with SIGBUS inside dlopen. This check reads the headers with pread and answers what
// is wrong, so that such a file is refused with a reason instead.

#include <cstdint>
#include <optional>
#include <string>

namespace pelmora {

// What keeps the open file `fd` of `size` bytes from being a loadable shared library of this
// process's kind, or none when its headers hold: an ELF file of this machine's class, byte order
// and architecture, a shared object (ET_DYN), whose program headers and every segment that is
// mapped (PT_LOAD) or read by the linker (PT_DYNAMIC, PT_INTERP, PT_NOTE, PT_GNU_PROPERTY) lie
// inside the file.
std::optional<std::string> elfModuleProblem(int fd, std::uint64_t size);

}  // namespace pelmora
