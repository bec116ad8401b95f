#include "platform/linux/module_loader_dl.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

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
  struct Search {
    const char* part;
    std::string found;
  } search{part, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* wanted = static_cast<Search*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(wanted->part) != std::string::npos) {
          wanted->found = info->dlpi_name;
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
  fs::create_directories(package.root / "plugins");
  fs::copy_file(fs::canonical(zlib), package.root / "plugins" / "copy.so");
  DlModuleLoader loader;
  EXPECT_EQ(loader.load((package.root / "plugins" / "copy.so").string()), std::nullopt);
}

}  // namespace
}  // namespace pelmora
