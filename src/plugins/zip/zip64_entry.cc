/*
 * Reads archive entries whose sizes or offset do not fit the 32-bit fields of the central
 * directory. readZip64Entry takes the real values from the ZIP64 extra field, and Zip64EntryReader
 * uses them to deliver the data. findData must succeed before read, since it sets dataStart_ and
 * starts the inflater. read then copies stored bytes or inflates, keeping a running size and CRC,
 * and once it has failed it keeps failing.
 */
#include "plugins/zip/zip64_entry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace pelmora {

namespace {

constexpr std::uint32_t kCentralRecordSignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kCentralRecordLength = 46;
constexpr std::size_t kLocalHeaderLength = 30;
constexpr std::uint16_t kZip64FieldId = 0x0001;
constexpr std::size_t kInputSize = 64 * 1024;

std::uint64_t little(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant one: 50 4b 01 02 becomes 0x02014b50. More than 8
  // bytes would not fit the result.
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Reads exactly `length` bytes at `offset`; false on an error or when the file ends first.
bool readExactly(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    // pread leaves the descriptor's own position alone, so reads here do not disturb other users
    // of it. It may return less than asked, hence the loop.
    const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<Zip64Entry> readZip64Entry(int fd, std::uint64_t archiveSize, std::uint64_t recordOffset,
                                         std::string& failure) {
  unsigned char record[kCentralRecordLength];
  // Subtracting after the first test avoids an overflow that adding could cause. With an archive
  // of 100 bytes and an offset of 60, the 40 bytes left are fewer than 46 and the record is
  // refused.
  if (recordOffset > archiveSize || archiveSize - recordOffset < kCentralRecordLength ||
      !readExactly(fd, recordOffset, record, sizeof record) || little(record, 4) != kCentralRecordSignature) {
    failure = "its central directory record cannot be read";
    return std::nullopt;
  }
  Zip64Entry entry{little(record + 20, 4), little(record + 24, 4), little(record + 42, 4)};
  const bool compressedThere = entry.compressedSize == kZip64Marker;
  const bool uncompressedThere = entry.uncompressedSize == kZip64Marker;
  const bool offsetThere = entry.localHeaderOffset == kZip64Marker;
  // An ordinary entry also gives no value, but leaves failure untouched; that text is what
  // separates this case from an error.
  if (!compressedThere && !uncompressedThere && !offsetThere) return std::nullopt;

  const std::size_t nameLength = little(record + 28, 2);
  const std::size_t extraLength = little(record + 30, 2);
  std::string extra(extraLength, '\0');
  if (!readExactly(fd, recordOffset + kCentralRecordLength + nameLength, extra.data(), extra.size())) {
    failure = "its extra field cannot be read";
    return std::nullopt;
  }
  // The field holds, in this order, a 64-bit value for each 32-bit field that says 0xFFFFFFFF:
  // the uncompressed size, the compressed size, the local header offset (then a disk number).
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  // Extra data is a run of blocks, each with a 4-byte header of id and length. A foreign block of
  // length 5 at 0 puts the next one at 9.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::size_t id = little(bytes + at, 2);
    const std::size_t length = little(bytes + at + 2, 2);
    if (at + 4 + length > extra.size()) break;
    if (id == kZip64FieldId) {
      // Only marked fields have a value here: two marked need 16 bytes, and if just the offset is
      // marked, it comes first. A longer block is accepted, a shorter one is a failure.
      const std::size_t needed = 8 * (std::size_t{uncompressedThere} + compressedThere + offsetThere);
      if (length < needed) break;
      const unsigned char* value = bytes + at + 4;
      if (uncompressedThere) entry.uncompressedSize = little(value, 8), value += 8;
      if (compressedThere) entry.compressedSize = little(value, 8), value += 8;
      if (offsetThere) entry.localHeaderOffset = little(value, 8);
      return entry;
    }
    at += 4 + length;
  }
  failure = "its ZIP64 field is missing or too short";
  return std::nullopt;
}

Zip64EntryReader::Zip64EntryReader(int fd, std::uint64_t archiveSize, const Zip64Entry& entry, int method,
                                   std::uint32_t flags, std::uint32_t crc)
    : fd_(fd), archiveSize_(archiveSize), entry_(entry), method_(method), flags_(flags), crc_(crc) {}

Zip64EntryReader::~Zip64EntryReader() {
  // inflateEnd may run only on a stream that inflateInit2 set up, which is not so for stored data
  // or after a failed findData.
  if (inflating_) inflateEnd(&stream_);
}

int Zip64EntryReader::fail(std::string reason) {
  // The first reason is kept, and read checks it on entry, so a later call cannot hide the
  // original cause.
  if (failure_.empty()) failure_ = std::move(reason);
  return -1;
}

bool Zip64EntryReader::findData(std::string& failure) {
  if (flags_ & 1) {
    failure = "it is encrypted";
    return false;
  }
  if (method_ != 0 && method_ != Z_DEFLATED) {
    failure = "its compression method " + std::to_string(method_) + " is not supported";
    return false;
  }
  unsigned char header[kLocalHeaderLength];
  if (entry_.localHeaderOffset > archiveSize_ || archiveSize_ - entry_.localHeaderOffset < kLocalHeaderLength ||
      !readExactly(fd_, entry_.localHeaderOffset, header, sizeof header) ||
      little(header, 4) != kLocalHeaderSignature) {
    failure = "its local header is not where its record says";
    return false;
  }
  // The lengths come from the local header because its extra field can differ from the central
  // one. An offset of 1000 with an 8-byte name and 20 extra bytes puts the data at 1058.
  dataStart_ = entry_.localHeaderOffset + kLocalHeaderLength + little(header + 26, 2) + little(header + 28, 2);
  if (dataStart_ > archiveSize_ || archiveSize_ - dataStart_ < entry_.compressedSize) {
    failure = "its data runs past the end of the archive";
    return false;
  }
  if (method_ == Z_DEFLATED) {
    // Negative window bits select raw deflate data, which is how ZIP stores it, without a zlib
    // header or trailer.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) {
      failure = "the inflater cannot start";
      return false;
    }
    inflating_ = true;
  }
  input_.reserve(kInputSize);
  return true;
}

// Call this only when the inflater has used up its input, since the buffer it points into is
// overwritten. 150000 compressed bytes arrive as 65536, 65536 and 18928. False means either no
// data left or a failed read.
bool Zip64EntryReader::refill() {
  const std::uint64_t left = entry_.compressedSize - compressedRead_;
  if (left == 0) return false;
  input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputSize)));
  if (!readExactly(fd_, dataStart_ + compressedRead_, input_.data(), input_.size())) {
    input_.clear();
    return false;
  }
  compressedRead_ += input_.size();
  return true;
}

int Zip64EntryReader::read(char* buffer, unsigned size) {
  if (!failure_.empty()) return -1;
  // The count is returned as an int, so a larger request is cut to what an int can hold.
  size = std::min<unsigned>(size, INT_MAX);
  if (method_ == 0) {
    const std::uint64_t left = entry_.compressedSize - compressedRead_;
    if (left == 0) {
      if (produced_ != entry_.uncompressedSize) return fail("its stored size is not its declared size");
      return 0;
    }
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    if (!readExactly(fd_, dataStart_ + compressedRead_, buffer, length)) return fail("the archive cannot be read");
    compressedRead_ += length;
    produced_ += length;
    // The buffer is already filled at this point, but the caller gets -1 instead of a length, so
    // the surplus is never reported as data.
    if (produced_ > entry_.uncompressedSize) return fail("it is larger than the archive says");
    crcSoFar_ = static_cast<std::uint32_t>(crc32(crcSoFar_, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(length)));
    return static_cast<int>(length);
  }

  if (streamEnded_) {
    if (produced_ != entry_.uncompressedSize) return fail("it is shorter than the archive says");
    return 0;
  }
  stream_.next_out = reinterpret_cast<Bytef*>(buffer);
  stream_.avail_out = size;
  // Runs until the buffer is full or the stream ends, so a short count means that the end was
  // reached.
  while (stream_.avail_out > 0 && !streamEnded_) {
    if (stream_.avail_in == 0) {
      if (!refill()) return fail("its deflate data ends early");
      stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
      stream_.avail_in = static_cast<uInt>(input_.size());
    }
    const int status = inflate(&stream_, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Z_BUF_ERROR only says that no progress was possible, and the next turn can supply more
      // input.
      streamEnded_ = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      return fail("its deflate data is broken");
    }
  }
  const unsigned length = size - stream_.avail_out;
  produced_ += length;
  // Checked on each call that inflates, so data that expands beyond its declared size is stopped
  // within one buffer of the limit.
  if (produced_ > entry_.uncompressedSize) return fail("it is larger than the archive says");
  crcSoFar_ = static_cast<std::uint32_t>(crc32(crcSoFar_, reinterpret_cast<const Bytef*>(buffer), length));
  // The stream can end without giving any more bytes in this call, which makes this the end of the
  // entry, so the total must match now.
  if (length == 0) {
    if (produced_ != entry_.uncompressedSize) return fail("it is shorter than the archive says");
    return 0;
  }
  return static_cast<int>(length);
}

}  // namespace pelmora
