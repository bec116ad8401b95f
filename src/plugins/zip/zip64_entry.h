#pragma once
// ZIP64 entries, read where minizip cannot.
//
// An entry of 4 GiB or more, or one whose local header starts 4 GiB or more into the archive,
// keeps its sizes and that offset in the ZIP64 extended information field (header ID 0x0001)
// of its central directory record, with 0xFFFFFFFF in the 32-bit fields; writers such as
// Python's zipfile use the field from 2^31 bytes on. minizip 1.1 as Debian 12 ships it compares
// those 32-bit fields with (unsigned long)-1, which on 64-bit Linux is 2^64 - 1, so it never
// reads the ZIP64 field: it reports 4294967295 as such an entry's sizes and fails to read it
// (or to find it). It does read the ZIP64 end of central directory, so it still walks the
// entries of a ZIP64 archive; the extraction reads the ZIP64 field of each entry itself
// (readZip64Entry) and the bytes of those entries itself (Zip64EntryReader): stored or
// deflated, not encrypted, with the CRC and both sizes checked, by positioned reads on the
// archive's descriptor. The archive's own offsets are taken as they stand (an archive with bytes
// before its first entry is read by minizip for ordinary entries only).
//
// Every call reports failures as values; nothing throws. A reader is used by one thread.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pelmora {

// Where an entry's bytes are and how long they are, from its central directory record.
struct Zip64Entry {
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
};

// The 32-bit value that says "see the ZIP64 field".
inline constexpr std::uint64_t kZip64Marker = 0xFFFFFFFFu;

// Reads the central directory record at `recordOffset` (what unzGetOffset64 answers for the
// current entry) of the archive open as `fd` (`archiveSize` bytes). Answers its sizes and local
// header offset when any of them is in a ZIP64 field; none when the record needs none (minizip
// reads it right) or cannot be read, with `failure` set in the latter case.
std::optional<Zip64Entry> readZip64Entry(int fd, std::uint64_t archiveSize, std::uint64_t recordOffset,
                                         std::string& failure);

class Zip64EntryReader {
 public:
  // `method` 0 (stored) or 8 (deflated); `flags` the entry's general purpose flags; `crc` the
  // CRC-32 its record declares.
  Zip64EntryReader(int fd, std::uint64_t archiveSize, const Zip64Entry& entry, int method, std::uint32_t flags,
                   std::uint32_t crc);
  ~Zip64EntryReader();
  Zip64EntryReader(const Zip64EntryReader&) = delete;
  Zip64EntryReader& operator=(const Zip64EntryReader&) = delete;

  // Finds the entry's data behind its local header; false (with `failure`) when it cannot.
  bool findData(std::string& failure);
  // Like unzReadCurrentFile: the count of bytes put in `buffer` (at most `size`), 0 at the
  // end of the entry, or -1 on a failure (a read error, a broken deflate stream, more or fewer
  // bytes than declared); `failure()` then says why.
  int read(char* buffer, unsigned size);
  // After read() answered 0: whether the CRC-32 of all bytes read is the declared one.
  bool crcMatches() const { return crcSoFar_ == crc_; }
  const std::string& failure() const { return failure_; }

 private:
  int fail(std::string reason);
  // Fills `input_` from the archive; false on a read error or when the entry's bytes are used up.
  bool refill();

  int fd_;
  std::uint64_t archiveSize_;
  Zip64Entry entry_;
  int method_;
  std::uint32_t flags_;
  std::uint32_t crc_;
  std::uint32_t crcSoFar_ = 0;
  std::uint64_t dataStart_ = 0;
  std::uint64_t compressedRead_ = 0;
  std::uint64_t produced_ = 0;
  bool streamEnded_ = false;
  bool inflating_ = false;
  z_stream stream_{};
  std::string input_;
  std::string failure_;
};

}  // namespace pelmora
