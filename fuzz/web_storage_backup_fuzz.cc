// Fuzzes the check a web storage backup passes before it may replace anything.
//
// Input: the first four bytes (little-endian) give the length of a database file, the rest of
// that length is its bytes and whatever follows is its write-ahead log ("-wal"), as the web
// view leaves them. The pair is copied as local storage copies a backup (replaceItem with
// CopyContent::Databases) over a good database, which checks it first
// (SQLiteWebStorageCopier::snapshotDatabase: SQLite's header, a snapshot through SQLite's online
// backup, PRAGMA quick_check). What the check lets through must open again as a database that
// passes the check; a copy that fails must leave the good database as it was. Never a crash, a
// hang or a leak.

#include "base/log.h"
#include "platform/linux/files/web_storage_copier_sqlite.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class DiscardLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

const fs::path& folder() {
  static const fs::path path = [] {
    // In memory where the machine offers it: every copy that passes ends with fsync(2).
    std::error_code ignored;
    const fs::path base = fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
    const auto created = base / ("pelmora-web-storage-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(created);
    return created;
  }();
  return path;
}

void writeFile(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

// The check's verdict on a database image held in memory.
bool passesTheCheck(const pelmora::Bytes& image) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) return false;
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  std::memcpy(copy, image.data(), image.size());
  bool ok = sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(image.size()),
                                static_cast<sqlite3_int64>(image.size()),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) == SQLITE_OK;
  std::string verdict;
  ok = ok && sqlite3_exec(
                 db, "PRAGMA quick_check",
                 [](void* out, int, char** values, char**) {
                   *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                   return 0;
                 },
                 &verdict, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok && verdict == "ok";
}

// The bytes of the good database a failed copy must leave alone, made once.
const std::string& goodDatabase() {
  static const std::string bytes = [] {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT, value TEXT); INSERT INTO ItemTable VALUES ('k', 'good');",
                 nullptr, nullptr, nullptr);
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
    std::string made(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
    sqlite3_free(image);
    sqlite3_close(db);
    return made;
  }();
  return bytes;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static DiscardLog quiet;
  pelmora::setLogSink(&quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > (1u << 20)) return 0;
  std::uint32_t databaseLength = 0;
  std::memcpy(&databaseLength, data, 4);
  data += 4;
  size -= 4;
  databaseLength = static_cast<std::uint32_t>(std::min<std::size_t>(databaseLength, size));

  const fs::path backup = folder() / "localstorage.appdata.db";
  const fs::path log = folder() / "localstorage.appdata.db-wal";
  std::error_code ignored;
  fs::remove(folder() / "localstorage.appdata.db-shm", ignored);
  writeFile(backup, data, databaseLength);
  if (size > databaseLength) {
    writeFile(log, data + databaseLength, size - databaseLength);
  } else {
    fs::remove(log, ignored);
  }

  // The live store starts good, and is made good again only after a copy replaced it.
  static bool liveIsGood = false;
  const fs::path live = folder() / "file__0.localstorage";
  const std::string& good = goodDatabase();
  if (!liveIsGood) writeFile(live, reinterpret_cast<const std::uint8_t*>(good.data()), good.size());
  pelmora::SQLiteWebStorageCopier copier;
  const bool copied = copier.replaceItem(backup, live, pelmora::CopyContent::Databases).ok();
  liveIsGood = !copied;
  if (copied) {
    const std::string replaced = contentOf(live);
    if (!passesTheCheck(pelmora::Bytes(std::vector<std::uint8_t>(replaced.begin(), replaced.end())))) std::abort();
  } else if (contentOf(live) != good) {
    std::abort();
  }
  return 0;
}
