/*
 * Writes log lines to the systemd journal as datagrams over a Unix socket, falling back to stderr.
 * write derives a priority from the line and passes it to writeRecord, which collects the fields,
 * has journalDatagram encode them and send deliver them.
 */
#include "platform/linux/application/journal_log.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace pelmora {

std::string journalDatagram(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string datagram;
  for (const auto& [name, value] : fields) {
    datagram += name;
    // A newline would end the plain NAME=value form early, so such a value is sent with its length
    // instead. The length is 8 bytes, lowest first, on any host: 300 becomes 2C 01 and six zero
    // bytes.
    if (value.find('\n') == std::string::npos) {
      datagram += '=';
      datagram += value;
    } else {
      datagram += '\n';
      std::uint64_t length = value.size();
      for (int i = 0; i < 8; ++i) datagram += static_cast<char>((length >> (8 * i)) & 0xFF);
      datagram += value;
    }
    datagram += '\n';
  }
  return datagram;
}

bool JournalLog::available(const std::string& socketPath) {
  struct stat info;
  return ::stat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

JournalLog::JournalLog(std::string appId, bool alsoToStderr, std::string socketPath)
    : appId_(std::move(appId)), alsoToStderr_(alsoToStderr), socketPath_(std::move(socketPath)) {
  // If this fails the descriptor is negative, send reports failure and lines go to stderr.
  socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

JournalLog::~JournalLog() {
  if (socket_ >= 0) ::close(socket_);
}

void JournalLog::write(std::string_view line) {
  const LogPriority priority = line.starts_with("ERROR:") ? LogPriority::Error : LogPriority::Info;
  writeRecord(LogRecord{line, priority, {}});
}

void JournalLog::writeRecord(const LogRecord& record) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"MESSAGE", std::string(record.line)},
      {"PRIORITY", std::to_string(static_cast<int>(record.priority))},
      {"SYSLOG_IDENTIFIER", "pelmora"},
      {"PELMORA_APP_ID", appId_},
  };
  for (const auto& field : record.fields) {
    // Names that are not journal field names would make journald drop the whole entry.
    const bool valid = !field.first.empty() && field.first[0] != '_' &&
                       field.first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
    // CODE_LINE passes, while _PID and code are left out and the rest of the entry is still sent.
    if (valid) fields.push_back(field);
  }
  const bool sent = send(journalDatagram(fields));
  if (!sent || alsoToStderr_) stderr_.write(record.line);
}

bool JournalLog::send(const std::string& datagram) {
  if (socket_ < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL, so with Linux's 108-byte sun_path at most 107
  // characters fit.
  if (socketPath_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  std::lock_guard guard(lock_);
  // The address is given each time, so a journal socket recreated at the same path is reached by
  // the next line. MSG_DONTWAIT makes a full queue fail at once instead of blocking the caller.
  const ssize_t written = ::sendto(socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return written == static_cast<ssize_t>(datagram.size());
}

}  // namespace pelmora
