/*
 * Runs files that are broken, cut short or not files at all through the module loader and its
 * header check, and expects a reason back instead of a crash or a wait. An empty optional means
 * success throughout, a string the reason for refusal. Whole loads write a file into a temporary
 * package and pass its path to load. The header cases go through problemOf, which puts bytes into
 * a file and gives elfModuleProblem a descriptor and a size. Those cases are mostly edits of one
 * real module, so that a refusal can be traced to the changed field.
 */
#include "platform/linux/modules/module_loader_dl.h"

#include "fakes/test_host.h"
#include "platform/linux/modules/elf_module_check.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

TEST(DlModuleLoader, AFileThatIsNoSharedLibraryGivesTheLoadersMessage) {
  testing::TemporaryPackage package;
  package.write("plugins/broken.so", "this is not an ELF file");
  DlModuleLoader loader;
  auto problem = loader.load(package.path() + "/plugins/broken.so");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("broken.so"), std::string::npos) << *problem;
  auto missing = loader.load(package.path() + "/plugins/missing.so");
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("missing.so"), std::string::npos) << *missing;
}

// The file of a loaded library whose name contains `part`, or empty.
std::string loadedLibrary(const char* part) {
  // dl_iterate_phdr takes a plain function pointer, so the callback can't capture; the wanted text
  // and the result both travel in this struct, through the data pointer.
  struct Search {
    const char* part;
    std::string found;
  } search{part, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* wanted = static_cast<Search*>(data);
        // The main program is reported with an empty name, which no non-empty part matches; a null
        // name must not reach std::string.
        if (info->dlpi_name && std::string(info->dlpi_name).find(wanted->part) != std::string::npos) {
          wanted->found = info->dlpi_name;
          // A value other than zero ends the iteration, so the first match wins.
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

TEST(DlModuleLoader, ARealSharedLibraryLoads) {
  // A copy of zlib, which this program links: a library without process-wide state of its own.
  const std::string zlib = loadedLibrary("libz.so");
  if (zlib.empty()) GTEST_SKIP() << "zlib is not loaded";
  testing::TemporaryPackage package;
  // copy_file makes no parent folders, so plugins has to exist first.
  fs::create_directories(package.root / "plugins");
  // The copy is another file than the zlib already in the process, so dlopen has to map it afresh
  // rather than return the loaded one.
  fs::copy_file(fs::canonical(zlib), package.root / "plugins" / "copy.so");
  DlModuleLoader loader;
  EXPECT_EQ(loader.load((package.root / "plugins" / "copy.so").string()), std::nullopt);
}

// A file that can't be opened gives an empty string and no error, so callers assert the size
// before they use the bytes.
std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// elfModuleProblem of `bytes` as a file.
std::optional<std::string> problemOf(const std::string& bytes) {
  testing::TemporaryPackage package;
  package.write("plugins/m.so", bytes);
  const int fd = ::open((package.root / "plugins" / "m.so").c_str(), O_RDONLY);
  std::optional<std::string> problem = elfModuleProblem(fd, bytes.size());
  ::close(fd);
  return problem;
}

TEST(DlModuleLoader, AModuleCutShortIsRefusedWithAReasonInsteadOfKillingTheProcess) {
  // What `head -c 4096 notes.so > plugins/notes.so` leaves: dlopen maps it and dies of SIGBUS.
  const std::string whole = readBytes(PELMORA_HAZARD_MODULE);
  // Four times the 4096 bytes kept below, so the cut removes a large part of the module.
  ASSERT_GT(whole.size(), 16384u);
  testing::TemporaryPackage package;
  package.write("plugins/notes.so", whole.substr(0, 4096));
  DlModuleLoader loader;
  auto problem = loader.load(package.path() + "/plugins/notes.so");
  ASSERT_TRUE(problem);
  // The expected text stops before the name of the part that is cut off, since that depends on how
  // the module is laid out.
  EXPECT_TRUE(problem->starts_with(package.path() + "/plugins/notes.so: the file is cut short or damaged: it is "
                                                    "4096 bytes, and its "))
      << *problem;
}

TEST(DlModuleLoader, TheHeadersOfAModuleAreCheckedAgainstTheFile) {
  const std::string whole = readBytes(PELMORA_HAZARD_MODULE);
  ASSERT_GT(whole.size(), sizeof(ElfW(Ehdr)));
  // The unchanged module passes, so the refusals below come from the edits.
  EXPECT_EQ(problemOf(whole), std::nullopt);
  ElfW(Ehdr) header;
  // Copied out with memcpy because a string's buffer need not be aligned for an ELF header.
  std::memcpy(&header, whole.data(), sizeof header);
  // The bytes of the module with its ELF header changed by `change`.
  auto withHeader = [&](const std::function<void(ElfW(Ehdr)&)>& change) {
    ElfW(Ehdr) changed = header;
    change(changed);
    std::string bytes = whole;
    std::memcpy(bytes.data(), &changed, sizeof changed);
    return bytes;
  };
  // The bytes of the module with its first loadable segment reaching past the end.
  auto withLongSegment = [&] {
    std::string bytes = whole;
    for (std::size_t index = 0; index < header.e_phnum; ++index) {
      ElfW(Phdr) segment;
      const std::size_t at = header.e_phoff + index * sizeof segment;
      std::memcpy(&segment, bytes.data() + at, sizeof segment);
      if (segment.p_type != PT_LOAD) continue;
      // Makes the segment end at p_offset + p_filesz = size + 1, a single byte too far. With
      // offset 0 in a file of 20000 bytes, p_filesz becomes 20001.
      segment.p_filesz = whole.size() + 1 - segment.p_offset;
      std::memcpy(bytes.data() + at, &segment, sizeof segment);
      break;
    }
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* problemStart;
  };
  // The 64 bytes of the header-only case are the size of a 64-bit ELF header. In the case with
  // program headers past the end, the table starts 8 bytes before the end, too few for even one
  // entry.
  const std::vector<Case> cases = {
      {"empty", "", "it is not an ELF file"},
      {"text", "not a shared library", "it is not an ELF file"},
      {"header only", whole.substr(0, sizeof header), "the file is cut short or damaged: it is 64 bytes, and its "
                                                       "program headers end at byte"},
      {"other class", withHeader([](ElfW(Ehdr)& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }), "it is an ELF file of another class"},
      {"other machine", withHeader([](ElfW(Ehdr)& h) { h.e_machine = EM_S390; }), "it is built for another machine"},
      {"a program", withHeader([](ElfW(Ehdr)& h) { h.e_type = ET_EXEC; }), "it is not a shared library"},
      {"no program headers", withHeader([](ElfW(Ehdr)& h) { h.e_phnum = 0; }), "its ELF header gives no usable"},
      {"program headers past the end", withHeader([&](ElfW(Ehdr)& h) { h.e_phoff = whole.size() - 8; }),
       "the file is cut short or damaged"},
      {"a segment past the end", withLongSegment(), "the file is cut short or damaged"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> problem = problemOf(c.bytes);
    // Stops at a case that gives no problem, since the next line dereferences it.
    ASSERT_TRUE(problem) << c.name;
    EXPECT_TRUE(problem->starts_with(c.problemStart)) << c.name << ": " << *problem;
  }
}

TEST(DlModuleLoader, AFifoNamedLikeAModuleIsRefusedWithoutWaiting) {
  testing::TemporaryPackage package;
  fs::create_directories(package.root / "plugins");
  const std::string fifo = (package.root / "plugins" / "fifo.so").string();
  // Nothing opens this FIFO for writing, so a blocking open for reading would never return and the
  // test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DlModuleLoader loader;
  EXPECT_EQ(loader.load(fifo), fifo + ": not a regular file");
}

}  // namespace
}  // namespace pelmora
