// How resolving a page-supplied path grows with its depth: 100, 1000 and 2000 nested folders.
//
//   resolve   one resolution below a root through the confinement rule (platform/confined_path.h),
//             against the floor of one stat(2) of the same absolute path: the kernel's own walk;
//   nested    the file service making the folders one inside the other with getDirectory (the
//             page's way to make a deep tree), per folder, against the floor of mkdir(2) of each
//             folder's absolute path.
// A resolution that is linear in the depth keeps both ratios flat from 100 to 2000 levels; one
// that looks at every prefix on its own makes them grow with the depth.
//
// Usage: path_depth_bench. Ends with `name: value` lines.

#include "fakes/file_test_host.h"
#include "platform/confined_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace pelmora;
using namespace pelmora::testing;

namespace {

using SteadyClock = std::chrono::steady_clock;

double microsecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

std::string nested(int depth) {
  std::string path;
  for (int i = 0; i < depth; ++i) path += i ? "/d" : "d";
  return path;
}

struct Figures {
  double resolveMicroseconds = 0;
  double statMicroseconds = 0;
  double nestedMicroseconds = 0;  // per folder
  double mkdirMicroseconds = 0;   // per folder
};

Figures measure(int depth) {
  Figures figures;
  FileTestHost host;
  host.start();
  const std::string root = host.documents();

  // nested: getDirectory of each level inside the one before, then the floor in a second tree.
  std::string directory = FileTestHost::url("persistent", "/");
  auto start = SteadyClock::now();
  for (int level = 0; level < depth; ++level) {
    PLMPluginResult made = host.callOne("getDirectory", {directory, "d", Json{{"create", true}}});
    if (made.status() != PLMCommandStatus::OK) {
      std::fprintf(stderr, "getDirectory failed at level %d\n", level);
      return figures;
    }
    directory = FileTestHost::url("persistent", (*made.message())["fullPath"].get<std::string>());
  }
  figures.nestedMicroseconds = microsecondsSince(start) / depth;
  std::filesystem::create_directory(root + "/floor");
  std::string floorPath = root + "/floor";
  start = SteadyClock::now();
  for (int level = 0; level < depth; ++level) {
    floorPath += "/d";
    ::mkdir(floorPath.c_str(), 0777);
  }
  figures.mkdirMicroseconds = microsecondsSince(start) / depth;

  // resolve: the deepest folder, many times.
  const std::string relative = nested(depth);
  const std::string absolute = root + "/" + relative;
  const int rounds = std::max(20, 200000 / depth);
  int error = 0;
  ConfinedDirectory below = ConfinedDirectory::open(root, LinkRule::FollowInside, MissingDirectories::Fail, error);
  start = SteadyClock::now();
  for (int i = 0; i < rounds && !error; ++i) below.locate(relative, FinalLink::Follow, error);
  figures.resolveMicroseconds = microsecondsSince(start) / rounds;
  struct stat info {};
  start = SteadyClock::now();
  for (int i = 0; i < rounds; ++i) ::stat(absolute.c_str(), &info);
  figures.statMicroseconds = microsecondsSince(start) / rounds;
  if (error) std::fprintf(stderr, "resolution failed at depth %d: %d\n", depth, error);
  return figures;
}

}  // namespace

int main() {
  const int depths[] = {100, 1000, 2000};
  Figures results[3];
  for (int i = 0; i < 3; ++i) {
    results[i] = measure(depths[i]);
    std::printf("depth %d: resolve %.1f us (stat %.1f us), getDirectory %.1f us per folder (mkdir %.1f us)\n",
                depths[i], results[i].resolveMicroseconds, results[i].statMicroseconds,
                results[i].nestedMicroseconds, results[i].mkdirMicroseconds);
  }
  for (int i = 0; i < 3; ++i) {
    std::printf("path_resolve_vs_stat_ratio_%d: %.2f\n", depths[i],
                results[i].resolveMicroseconds / results[i].statMicroseconds);
  }
  for (int i = 0; i < 3; ++i) {
    std::printf("nested_getdirectory_vs_mkdir_ratio_%d: %.2f\n", depths[i],
                results[i].nestedMicroseconds / results[i].mkdirMicroseconds);
  }
  return 0;
}
