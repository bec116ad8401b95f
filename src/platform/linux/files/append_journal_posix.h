#pragma once
// AppendJournal: makes a write at the end of a file (an append) undoable after a kill or a
// power loss. Before the first byte is appended, the file's identity (device, inode, birth
// time), its length before and after the append and its path are written to a record and
// flushed to storage; once the appended bytes are on storage too, the record is marked done.
// A record still open when the journal is opened again belongs to an append that never
// finished: if the process that wrote it has ended, and the file at the path is still that file
// and no longer than the append would have made it, it is cut back to its old length. So an
// interrupted append leaves the old content, never the old content and part of the new.
//
// Records live in slot files of a fixed size in the journal folder, made (and flushed with the
// folder) once and then rewritten in place, so that an append costs two flushes of data that
// is already allocated (the record, then the bytes) and no change to the folder. One slot per
// append running at once; the slots of a process are removed when its journal is destroyed.
//
// The journal folder is the app's own (one journal per app home): several threads of one
// process may append at once, and a second process of the same app (a self-test beside a
// running instance) leaves the slots of a living process alone. A slot's name says which
// process it belongs to (boot, process id and start time), so a later process with the same id
// is told apart.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class AppendJournal {
 public:
  // Opens (or makes) the journal in `directory` and rolls back what ended processes left there.
  explicit AppendJournal(std::string directory);
  ~AppendJournal();
  AppendJournal(const AppendJournal&) = delete;
  AppendJournal& operator=(const AppendJournal&) = delete;

  // One append in progress. finish() (or destruction) says the append is over: done, or undone
  // by the caller.
  class Record {
   public:
    Record() = default;
    Record(Record&& other) noexcept;
    Record& operator=(Record&& other) noexcept;
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    void finish();

   private:
    friend class AppendJournal;
    Record(AppendJournal* journal, int slot) : journal_(journal), slot_(slot) {}
    AppendJournal* journal_ = nullptr;
    int slot_ = -1;
  };

  // Records, durably, that the regular file open as `fd` at `path` (now `oldLength` bytes long)
  // is about to grow to `newLength`. None, with errno set, when the record cannot be made: the
  // append must not go ahead then.
  std::optional<Record> begin(int fd, const std::string& path, std::uint64_t oldLength, std::uint64_t newLength);

  const std::string& directory() const { return directory_; }

 private:
  struct Slot {
    int fd = -1;
    std::string name;
  };
  // A free slot's index, made when none is free; -1 (errno set) on failure.
  int takeSlot();
  void release(int slot);
  void rollBack();
  // Rolls back the append a slot file records, if it has one; true when the file can go.
  bool rollBackSlot(const std::string& name);

  std::string directory_;
  int directoryFd_ = -1;
  std::string bootId_;
  std::string processStart_;
  std::mutex lock_;
  std::vector<Slot> slots_;
  std::vector<int> free_;
};

}  // namespace pelmora
