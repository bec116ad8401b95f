#pragma once
// ZIP archives made at test time with minizip's writer, with the oddities the extraction must
// survive: any name (backslashes, "..", absolute, drive letters), Unix modes (links, set-user-id),
// MS-DOS dates, stored or deflated data, a declared size that is not the real one, and byte
// patches afterwards (a NUL in a name, a corrupted entry) that keep every offset.
//
//   crafted_zip::write(path, {{"a.txt", "one"}, {"dir/", ""}, {.name = "run", .content = "x", .unixMode = 0104755}});

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelmora::testing::crafted_zip {

struct Entry {
  std::string name;
  std::string content;
  // The Unix mode (type and permission bits) in the upper half of the external attributes.
  std::optional<std::uint32_t> unixMode = std::nullopt;
  // Year, month (1-12), day, hour, minute, second; none: 1980-01-01 00:00:00.
  std::optional<std::vector<int>> date = std::nullopt;
  bool stored = false;
  // Written as raw deflate data with this uncompressed size declared (a lying header).
  std::optional<std::uint64_t> declaredSize = std::nullopt;
};

inline void write(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64 failed: " + path);
  for (const Entry& entry : entries) {
    zip_fileinfo info{};
    std::vector<int> date = entry.date.value_or(std::vector<int>{1980, 1, 1, 0, 0, 0});
    info.tmz_date.tm_year = static_cast<uInt>(date[0]);
    info.tmz_date.tm_mon = static_cast<uInt>(date[1] - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(date[2]);
    info.tmz_date.tm_hour = static_cast<uInt>(date[3]);
    info.tmz_date.tm_min = static_cast<uInt>(date[4]);
    info.tmz_date.tm_sec = static_cast<uInt>(date[5]);
    if (entry.unixMode) info.external_fa = static_cast<uLong>(*entry.unixMode) << 16;
    const uLong versionMadeBy = entry.unixMode ? (3u << 8) | 20 : 20;
    const bool raw = entry.declaredSize.has_value();
    const int method = entry.stored ? 0 : Z_DEFLATED;
    if (zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, versionMadeBy, 0, 1) != ZIP_OK) {
      throw std::runtime_error("zipOpenNewFileInZip4_64 failed: " + entry.name);
    }
    std::string data = entry.content;
    if (raw) {
      // Raw deflate of the content (no zlib header), so that the declared size is the only lie.
      z_stream stream{};
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::string out(deflateBound(&stream, entry.content.size()) + 16, '\0');
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.content.data()));
      stream.avail_in = static_cast<uInt>(entry.content.size());
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, Z_FINISH);
      out.resize(stream.total_out);
      deflateEnd(&stream);
      data = out;
    }
    if (!data.empty() && zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK) {
      throw std::runtime_error("zipWriteInFileInZip failed: " + entry.name);
    }
    if (raw) {
      const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                              static_cast<uInt>(entry.content.size()));
      zipCloseFileInZipRaw64(zip, *entry.declaredSize, crc);
    } else {
      zipCloseFileInZip(zip);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed: " + path);
}

// ZIP64 archives, written byte by byte (minizip's writer puts a ZIP64 field in the central
// directory only from 4 GiB on): every entry has 0xFFFFFFFF as its sizes and its sizes in the
// ZIP64 field of its central directory record, as Python's zipfile writes entries from 2^31
// bytes on; the archive ends with a ZIP64 end of central directory. A large entry of zero bytes
// costs little: stored, it is a hole in a sparse archive; deflated, its data is one 1 MiB block
// of zeros, flushed so that it stands alone, written as often as needed.
struct Zip64Entry {
  std::string name;
  std::string content;
  // Instead of `content`: this many zero bytes (a multiple of 1 MiB).
  std::uint64_t zeros = 0;
  bool stored = false;
  // The local header offset goes in the ZIP64 field too (0xFFFFFFFF in its 32-bit field).
  bool offsetInZip64 = false;
  // The ZIP64 field is left out of the central directory record (a broken archive).
  bool withoutZip64Field = false;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc = std::nullopt;            // a wrong CRC-32
  std::optional<std::uint64_t> declaredSize = std::nullopt;   // a lying uncompressed size
};

inline void writeZip64(const std::string& path, const std::vector<Zip64Entry>& entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  constexpr std::uint64_t kSegment = 1u << 20;
  std::string segment;
  {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(kSegment, '\0');
    segment.resize(deflateBound(&stream, kSegment) + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(segment.data());
    stream.avail_out = static_cast<uInt>(segment.size());
    deflate(&stream, Z_FULL_FLUSH);
    segment.resize(stream.total_out);
    deflateEnd(&stream);
  }
  const uLong segmentCrc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(std::string(kSegment, '\0').data()),
                                 static_cast<uInt>(kSegment));
  struct Written {
    std::uint64_t offset, compressed, uncompressed;
    std::uint32_t crc;
  };
  std::vector<Written> written;
  for (const Zip64Entry& entry : entries) {
    Written w{static_cast<std::uint64_t>(out.tellp()), 0, 0, 0};
    std::string data;
    std::uint64_t segments = 0;
    if (entry.zeros > 0) {
      if (entry.zeros % kSegment != 0) throw std::invalid_argument("zeros must be a multiple of 1 MiB");
      segments = entry.zeros / kSegment;
      w.uncompressed = entry.zeros;
      w.compressed = entry.stored ? entry.zeros : segments * segment.size() + 2;
      uLong crc = crc32(0, nullptr, 0);
      for (std::uint64_t i = 0; i < segments; ++i) crc = crc32_combine(crc, segmentCrc, static_cast<z_off_t>(kSegment));
      w.crc = static_cast<std::uint32_t>(crc);
    } else {
      w.uncompressed = entry.content.size();
      w.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                               static_cast<uInt>(entry.content.size())));
      if (entry.stored) {
        data = entry.content;
      } else {
        z_stream stream{};
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        data.resize(deflateBound(&stream, entry.content.size()) + 16);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.content.data()));
        stream.avail_in = static_cast<uInt>(entry.content.size());
        stream.next_out = reinterpret_cast<Bytef*>(data.data());
        stream.avail_out = static_cast<uInt>(data.size());
        deflate(&stream, Z_FINISH);
        data.resize(stream.total_out);
        deflateEnd(&stream);
      }
      w.compressed = data.size();
    }
    if (entry.crc) w.crc = *entry.crc;
    if (entry.declaredSize) w.uncompressed = *entry.declaredSize;
    put(0x04034b50, 4);
    put(45, 2);
    put(entry.flags, 2);
    put(entry.stored ? 0 : 8, 2);
    put(0, 2);
    put(0x21, 2);  // 1980-01-01
    put(w.crc, 4);
    put(0xFFFFFFFF, 4);
    put(0xFFFFFFFF, 4);
    put(entry.name.size(), 2);
    put(20, 2);
    out << entry.name;
    put(1, 2);
    put(16, 2);
    put(w.uncompressed, 8);
    put(w.compressed, 8);
    if (segments > 0 && entry.stored) {
      out.seekp(static_cast<std::streamoff>(entry.zeros), std::ios::cur);
    } else if (segments > 0) {
      for (std::uint64_t i = 0; i < segments; ++i) out << segment;
      out.write("\x03\x00", 2);  // an empty last block
    } else {
      out << data;
    }
    written.push_back(w);
  }
  const std::uint64_t centralStart = static_cast<std::uint64_t>(out.tellp());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Zip64Entry& entry = entries[i];
    const Written& w = written[i];
    const std::uint64_t fieldLength = entry.withoutZip64Field ? 0 : entry.offsetInZip64 ? 24 : 16;
    put(0x02014b50, 4);
    put((3u << 8) | 45, 2);
    put(45, 2);
    put(entry.flags, 2);
    put(entry.stored ? 0 : 8, 2);
    put(0, 2);
    put(0x21, 2);
    put(w.crc, 4);
    put(0xFFFFFFFF, 4);
    put(0xFFFFFFFF, 4);
    put(entry.name.size(), 2);
    put(fieldLength ? fieldLength + 4 : 0, 2);
    put(0, 2);
    put(0, 2);
    put(0, 2);
    put(0100644u << 16, 4);
    put(entry.offsetInZip64 ? 0xFFFFFFFF : w.offset, 4);
    out << entry.name;
    if (fieldLength) {
      put(1, 2);
      put(fieldLength, 2);
      put(w.uncompressed, 8);
      put(w.compressed, 8);
      if (entry.offsetInZip64) put(w.offset, 8);
    }
  }
  const std::uint64_t centralEnd = static_cast<std::uint64_t>(out.tellp());
  put(0x06064b50, 4);
  put(44, 8);
  put(45, 2);
  put(45, 2);
  put(0, 4);
  put(0, 4);
  put(entries.size(), 8);
  put(entries.size(), 8);
  put(centralEnd - centralStart, 8);
  put(centralStart, 8);
  put(0x07064b50, 4);
  put(0, 4);
  put(centralEnd, 8);
  put(1, 4);
  put(0x06054b50, 4);
  put(0, 2);
  put(0, 2);
  put(0xFFFF, 2);
  put(0xFFFF, 2);
  put(0xFFFFFFFF, 4);
  put(0xFFFFFFFF, 4);
  put(0, 2);
}

inline std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces every `from` in the file with `to` (of the same length); returns how many it replaced.
inline int patch(const std::string& path, const std::string& from, const std::string& to) {
  if (from.size() != to.size()) throw std::invalid_argument("patch keeps the length");
  std::string bytes = read(path);
  int replaced = 0;
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
    ++replaced;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return replaced;
}

}  // namespace pelmora::testing::crafted_zip
