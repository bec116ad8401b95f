/*
 * Installs itself as the log sink on construction and puts the former sink back on destruction, so
 * overlapping captures must end in reverse order of creation. Plain lines and structured records
 * both land in one list of lines, which the text queries search; records are also kept whole in a
 * second list. One mutex guards both lists, and queries return copies, so a test can inspect them
 * while other threads log.
 */
#pragma once
// Captures the process-wide log while alive.

#include "base/log.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora::testing {

class LogCapture final : public Log {
 public:
  LogCapture() : previous_(setLogSink(this)) {}
  ~LogCapture() override { setLogSink(previous_); }

  void write(std::string_view line) override {
    std::lock_guard guard(lock_);
    lines_.emplace_back(line);
  }

  // Structured records keep their priority and fields; their line is captured as well.
  struct CapturedRecord {
    std::string line;
    LogPriority priority;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  void writeRecord(const LogRecord& record) override {
    std::lock_guard guard(lock_);
    // Both lists are extended under one lock, so no reader sees the line without its record.
    lines_.emplace_back(record.line);
    records_.push_back(CapturedRecord{std::string(record.line), record.priority, record.fields});
  }
  std::vector<CapturedRecord> records() const {
    std::lock_guard guard(lock_);
    return records_;
  }

  std::vector<std::string> lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::size_t count(std::string_view line) const {
    std::lock_guard guard(lock_);
    // Compares whole lines: "abc" is not counted when asked for "ab". Use startingWith for
    // prefixes.
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  bool contains(std::string_view line) const { return count(line) > 0; }
  // Lines that start with `prefix`.
  std::vector<std::string> startingWith(std::string_view prefix) const {
    std::lock_guard guard(lock_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.starts_with(prefix)) found.push_back(line);
    }
    return found;
  }
  void clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  Log* previous_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<CapturedRecord> records_;
};

}  // namespace pelmora::testing
