#include "base/log.h"

#include "base/text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace pelmora {

namespace {
StderrLog& defaultSink() {
  static StderrLog sink;
  return sink;
}
std::atomic<Log*> currentSink{nullptr};
}  // namespace

void StderrLog::write(std::string_view line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

Log* setLogSink(Log* sink) {
  Log* previous = currentSink.exchange(sink);
  return previous ? previous : &defaultSink();
}

void logLine(std::string_view line) {
  Log* sink = currentSink.load(std::memory_order_acquire);
  // Lines carry page and file text (service names, URLs, file names); a control character in
  // one would forge a line of its own, so every line is escaped on its way out.
  const bool plain = std::all_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F;
  });
  if (plain) {
    (sink ? sink : &defaultSink())->write(line);
  } else {
    (sink ? sink : &defaultSink())->write(escapedForLog(line));
  }
}

void logRecord(const LogRecord& record) {
  Log* sink = currentSink.load(std::memory_order_acquire);
  (sink ? sink : &defaultSink())->writeRecord(record);
}

}  // namespace pelmora
