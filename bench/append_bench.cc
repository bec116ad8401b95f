// What the append journal costs: FileManagerPosix::writeFileAt at the end of a file with the
// journal (the record written and flushed with its folder, the bytes flushed, the record
// removed) against the same append without it, in the same run, on the same file system.
//
//   plain       writeFileAt without a journal: the bytes written in place, nothing flushed;
//   plain+sync  the same followed by fdatasync: what a durable append costs without a journal;
//   journalled  writeFileAt with the journal.
//
// Each size is appended `count` times to a file that starts at 1 MiB (the file is cut back
// between appends, outside the measurement); the figure is the median time of one append.
// Files go to $TMPDIR (or /tmp), which should be the disk an app's data lies on.
//
// Usage: append_bench [count, default 40]. Ends with `name: value` lines.

#include "platform/linux/files/file_manager_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace pelmora;

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kStart = 1 << 20;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The median time in ms of `append`, run `count` times, each on the file cut back to kStart.
double measure(const std::string& file, int count, const std::function<bool()>& append) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    fs::resize_file(file, kStart);
    const auto start = SteadyClock::now();
    if (!append()) {
      std::fprintf(stderr, "append_bench: an append failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
  }
  return median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  std::string pattern = (fs::temp_directory_path() / "pelmora-append-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const std::string file = (folder / "data.bin").string();
  std::ofstream(file, std::ios::binary) << std::string(kStart, 'a');

  FileManagerPosix plain;
  FileManagerPosix journalled((folder / "journal").string());
  struct Row {
    std::string name;
    std::size_t bytes;
  };
  const std::vector<Row> rows = {{"4k", 4 << 10}, {"1m", 1 << 20}, {"64m", 64 << 20}};
  std::vector<std::string> lines;
  std::printf("%-6s %12s %12s %12s %10s %10s\n", "size", "plain ms", "+sync ms", "journal ms", "vs plain",
              "vs +sync");
  for (const Row& row : rows) {
    const Bytes data(std::vector<std::uint8_t>(row.bytes, 'b'));
    const int rounds = row.bytes >= (64u << 20) ? std::max(3, count / 8) : count;
    const double plainMs = measure(file, rounds, [&] { return plain.writeFileAt(file, data, kStart).ok(); });
    const double syncedMs = measure(file, rounds, [&] {
      if (!plain.writeFileAt(file, data, kStart).ok()) return false;
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
      if (fd >= 0) ::close(fd);
      return synced;
    });
    const double journalMs = measure(file, rounds, [&] { return journalled.writeFileAt(file, data, kStart).ok(); });
    std::printf("%-6s %12.3f %12.3f %12.3f %10.2f %10.2f\n", row.name.c_str(), plainMs, syncedMs, journalMs,
                journalMs / plainMs, journalMs / syncedMs);
    char line[256];
    std::snprintf(line, sizeof line, "append_journalled_vs_plain_ratio_%s: %.2f", row.name.c_str(), journalMs / plainMs);
    lines.push_back(line);
    std::snprintf(line, sizeof line, "append_journalled_vs_synced_ratio_%s: %.2f", row.name.c_str(), journalMs / syncedMs);
    lines.push_back(line);
    std::snprintf(line, sizeof line, "append_journalled_ms_%s: %.3f", row.name.c_str(), journalMs);
    lines.push_back(line);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
