#include "platform/linux/application/journal_log.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

namespace pelmora {
namespace {

// A stand-in journal: a datagram socket at a path in a temporary folder.
struct FakeJournal {
  FakeJournal() : path((folder.path() / "socket").string()) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed address then supplies the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~FakeJournal() { ::close(fd); }

  // The next entry's fields (text form and binary form), or empty when none is waiting.
  std::map<std::string, std::string> next() {
    std::string buffer(1 << 16, '\0');
    // One datagram is one entry. Without waiting, an empty queue ends the call at once and gives
    // an empty map.
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    std::map<std::string, std::string> fields;
    if (got <= 0) return fields;
    buffer.resize(static_cast<std::size_t>(got));
    std::size_t at = 0;
    while (at < buffer.size()) {
      const std::size_t end = buffer.find('\n', at);
      const std::size_t equals = buffer.find('=', at);
      // An '=' counts only before the line's end; a later one belongs to another field, and the
      // line is then a bare name that starts the binary form.
      if (equals != std::string::npos && equals < end) {
        fields[buffer.substr(at, equals - at)] = buffer.substr(equals + 1, end - equals - 1);
        at = end + 1;
      } else {
        const std::string name = buffer.substr(at, end - at);
        std::uint64_t length = 0;
        // The length is 64 bits, lowest byte first. The cast to unsigned char keeps bytes above
        // 127 from being sign-extended.
        for (int i = 0; i < 8; ++i) length |= std::uint64_t(static_cast<unsigned char>(buffer[end + 1 + i])) << (8 * i);
        fields[name] = buffer.substr(end + 9, length);
        // Nine bytes are the newline after the name and the length; the last one is the newline
        // that closes the value.
        at = end + 9 + length + 1;
      }
    }
    return fields;
  }

  // Has to stay ahead of path, which the constructor derives from it: members are initialized in
  // order of declaration.
  testing::TempFolder folder{"pelmora-journal"};
  std::string path;
  int fd = -1;
  bool bound = false;
};

TEST(JournalLog, LinesAndRecordsBecomeStructuredEntries) {
  FakeJournal journal;
  ASSERT_TRUE(journal.bound);
  EXPECT_TRUE(JournalLog::available(journal.path));
  JournalLog log("org.pelmora.notes", false, journal.path);

  log.write("Finished load of: file:///app/www/index.html");
  auto plain = journal.next();
  EXPECT_EQ(plain["MESSAGE"], "Finished load of: file:///app/www/index.html");
  EXPECT_EQ(plain["PRIORITY"], "6");
  EXPECT_EQ(plain["SYSLOG_IDENTIFIER"], "pelmora");
  EXPECT_EQ(plain["PELMORA_APP_ID"], "org.pelmora.notes");

  log.write("ERROR: Start Page at 'www/index.html' was not found.");
  // The "ERROR:" at the start of a plain line raises its priority from 6 to 3.
  EXPECT_EQ(journal.next()["PRIORITY"], "3");

  log.writeRecord(LogRecord{"page warn: two\nlines", LogPriority::Warning,
                            {{"PELMORA_LEVEL", "warn"}, {"CODE_LINE", "3"}, {"bad name", "x"}, {"_PID", "1"}}});
  auto record = journal.next();
  EXPECT_EQ(record["MESSAGE"], "page warn: two\nlines");
  EXPECT_EQ(record["PRIORITY"], "4");
  EXPECT_EQ(record["PELMORA_LEVEL"], "warn");
  EXPECT_EQ(record["CODE_LINE"], "3");
  EXPECT_FALSE(record.contains("bad name")) << "a name journald refuses would lose the entry";
  EXPECT_FALSE(record.contains("_PID")) << "trusted fields are the journal's own";
}

TEST(JournalLog, WithoutAJournalTheLineGoesToStderr) {
  testing::TempFolder folder("pelmora-journal");
  const std::string missing = (folder.path() / "none").string();
  EXPECT_FALSE(JournalLog::available(missing));
  JournalLog log("org.pelmora.notes", false, missing);
  ::testing::internal::CaptureStderr();
  log.write("nobody listens");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nobody listens\n");
}

TEST(JournalLog, BinaryFormForValuesWithNewlines) {
  const std::string datagram = journalDatagram({{"A", "one"}, {"B", "x\ny"}});
  // Twenty bytes: 6 for "A=one" and its newline, 2 for "B" and its newline, 8 for the length 3, 3
  // for the value and 1 to close it.
  EXPECT_EQ(datagram, std::string("A=one\nB\n\x03\0\0\0\0\0\0\0x\ny\n", 20));
}

}  // namespace
}  // namespace pelmora
