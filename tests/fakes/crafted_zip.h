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
