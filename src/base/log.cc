#include "base/log.h"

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
  (sink ? sink : &defaultSink())->write(line);
}

void logRecord(const LogRecord& record) {
  Log* sink = currentSink.load(std::memory_order_acquire);
  (sink ? sink : &defaultSink())->writeRecord(record);
}

}  // namespace pelmora
