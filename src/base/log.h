#pragma once
// The platform log. Log lines are plain text; the texts the system writes are exact, so
// callers format them completely (fmt with `{}` for each placeholder) before writing.
//
// One process-wide sink receives every line: stderr and the journal on Linux, a capture in
// tests (see tests/fakes/log_capture.h). Writing is safe from any thread.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora {

// Syslog priorities of structured log records.
enum class LogPriority : int { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// A line with what a structured sink (the journal) keeps besides its text: the priority and
// named fields (journal field names: upper case, digits and '_', not starting with '_').
struct LogRecord {
  std::string_view line;
  LogPriority priority = LogPriority::Info;
  std::vector<std::pair<std::string, std::string>> fields;
};

class Log {
 public:
  virtual ~Log() = default;
  virtual void write(std::string_view line) = 0;
  // A sink without fields writes the line alone.
  virtual void writeRecord(const LogRecord& record) { write(record.line); }
};

// Writes to standard error. The default sink.
class StderrLog final : public Log {
 public:
  void write(std::string_view line) override;
};

// Replaces the process-wide sink; nullptr restores the default. Returns the previous sink.
// The sink must outlive its installation.
Log* setLogSink(Log* sink);

// Writes one line to the process-wide sink, its control characters escaped (see escapedForLog).
void logLine(std::string_view line);

// Writes one structured record to the process-wide sink.
void logRecord(const LogRecord& record);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace pelmora
