#pragma once
// The host's log on a systemd machine: every line goes to the journal as a structured entry
// (journald's native protocol, one datagram per entry on its socket), with
//   MESSAGE, PRIORITY (3 for lines that start with "ERROR:", else 6, or the record's own),
//   SYSLOG_IDENTIFIER=pelmora, PELMORA_APP_ID=<bundle id>, and the record's own fields.
// An entry the journal does not take is written to stderr instead, so nothing is lost; with
// `alsoToStderr` every line is written there too (a developer running the app in a terminal).
// Writing is safe from any thread.

#include "base/log.h"

#include <mutex>
#include <string>

namespace pelmora {

class JournalLog final : public Log {
 public:
  static constexpr char kDefaultSocketPath[] = "/run/systemd/journal/socket";

  // Whether a journal listens at `socketPath` (the socket exists).
  static bool available(const std::string& socketPath = kDefaultSocketPath);

  JournalLog(std::string appId, bool alsoToStderr, std::string socketPath = kDefaultSocketPath);
  ~JournalLog() override;
  JournalLog(const JournalLog&) = delete;
  JournalLog& operator=(const JournalLog&) = delete;

  void write(std::string_view line) override;
  void writeRecord(const LogRecord& record) override;

 private:
  bool send(const std::string& datagram);

  std::string appId_;
  bool alsoToStderr_;
  std::string socketPath_;
  int socket_ = -1;
  std::mutex lock_;
  StderrLog stderr_;
};

// The datagram of one entry: "NAME=value\n" per field, and journald's binary form
// ("NAME\n" + little-endian 64-bit length + value + "\n") for a value holding a newline.
std::string journalDatagram(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace pelmora
