/*
 * Reads the ELF header and program headers of an open file and returns the first reason why this
 * process could not load it, or none. elfModuleProblem() goes from the fixed header to the table
 * and then to each segment, and each step relies on the one before: the table must lie inside the
 * file before it is read. readAt() reads at given offsets, so the descriptor's own position stays
 * as it was. segmentName() picks the segments to check and names them in the message.
 */
#include "platform/linux/modules/elf_module_check.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <vector>

namespace pelmora {

namespace {

// This process's own kind of ELF file, from the headers the dynamic linker uses for it.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif
constexpr unsigned char kClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;

#if defined(__x86_64__)
constexpr ElfW(Half) kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) kMachine = EM_386;
#elif defined(__arm__)
constexpr ElfW(Half) kMachine = EM_ARM;
#elif defined(__riscv)
constexpr ElfW(Half) kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr ElfW(Half) kMachine = EM_PPC64;
#else
#define PELMORA_ELF_ANY_MACHINE 1
constexpr ElfW(Half) kMachine = EM_NONE;
#endif

// Reads exactly `length` bytes at `offset`; false when the file has fewer.
bool readAt(int fd, void* into, std::size_t length, std::uint64_t offset) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (length > 0) {
    const ssize_t got = ::pread(fd, bytes, length, static_cast<off_t>(offset));
    // An interrupted read is tried again for the same range. A result of 0 is the end of the file
    // and counts as failure, because bytes are still wanted.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

const char* segmentName(ElfW(Word) type) {
  switch (type) {
    case PT_LOAD:
      return "loadable segment";
    case PT_DYNAMIC:
      return "dynamic section";
    case PT_INTERP:
      return "interpreter name";
    case PT_NOTE:
      return "note segment";
    case PT_GNU_PROPERTY:
      return "property note";
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<std::string> elfModuleProblem(int fd, std::uint64_t size) {
  ElfW(Ehdr) header;
  if (size < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return std::string("it is not an ELF file");
  }
  // The class decides how the rest of the header is laid out, so it is checked before the fields
  // beyond e_ident are used.
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder) {
    return fmt::format("it is an ELF file of another class or byte order than this program ({}-bit)",
                       kClass == ELFCLASS64 ? 64 : 32);
  }
#ifndef PELMORA_ELF_ANY_MACHINE
  if (header.e_machine != kMachine) {
    return fmt::format("it is built for another machine (ELF machine {}, this program is {})", header.e_machine,
                       kMachine);
  }
#endif
  if (header.e_type != ET_DYN) return std::string("it is not a shared library (not an ELF shared object)");
  // The table is read straight into a vector of this process's own Phdr, so the entry size must
  // match. PN_XNUM means that the true count is stored elsewhere, which is not followed here.
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum == PN_XNUM) {
    return std::string("its ELF header gives no usable program headers");
  }
  // A table at 64 with 11 entries of 56 bytes ends at 64 + 616 = 680, so a file of 500 bytes is
  // refused.
  const std::uint64_t tableEnd =
      static_cast<std::uint64_t>(header.e_phoff) + std::uint64_t{header.e_phnum} * header.e_phentsize;
  if (header.e_phoff < sizeof header || tableEnd > size) {
    return fmt::format("the file is cut short or damaged: it is {} bytes, and its program headers end at byte {}",
                       size, tableEnd);
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff)) {
    return std::string("its program headers could not be read");
  }
  bool loadable = false;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const ElfW(Phdr)& segment = segments[index];
    const char* name = segmentName(segment.p_type);
    if (!name) continue;
    loadable = loadable || segment.p_type == PT_LOAD;
    // Only p_filesz counts, because memory beyond it is filled with zeros and needs no bytes in
    // the file. Offset 4096 with 512 bytes ends at 4608, too far for a file of 4096. A sum that
    // wraps round shows as an end below the offset.
    const std::uint64_t end = static_cast<std::uint64_t>(segment.p_offset) + segment.p_filesz;
    if (end < segment.p_offset || end > size) {
      return fmt::format("the file is cut short or damaged: it is {} bytes, and its {} (program header {}) ends at "
                         "byte {}",
                         size, name, index, end);
    }
  }
  if (!loadable) return std::string("it has no loadable segment");
  return std::nullopt;
}

}  // namespace pelmora
