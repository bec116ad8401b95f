#pragma once
// The web storage copier on Linux (platform/web_storage_copier.h): databases are read with
// SQLite's online backup, which sees every committed write, the log's included, into memory,
// checked there and written out by descriptor; files are put in place with renameat(2) and
// directories with renameat2(RENAME_EXCHANGE). Whether a file is held open is read from
// /proc/<pid>/fd of every process this user can see (the web view's storage runs in a child
// process of the host).
//
// Every folder and file is reached by descriptor through the confinement module, but SQLite
// opens a source database by its path: the path is the one the walk just found free of links
// (below the root, for a confined source), and SQLITE_OPEN_NOFOLLOW refuses a final link.
// Only another process of the user could swap a link in between; no service can make one.

#include "pelmora/json.h"
#include "platform/web_storage_copier.h"

namespace pelmora {

class SQLiteWebStorageCopier final : public WebStorageCopier {
 public:
  FileStatus replaceItem(const ItemPath& source, const ItemPath& destination,
                         CopyContent content = CopyContent::Any) override;
  bool isHeldOpen(const std::string& path) override;

  // A consistent image of the database at `path` (its log included), checked with
  // PRAGMA quick_check, as the bytes of one database file without a log; or why there is none:
  // the file is no SQLite database, or the check failed (named in the status's description).
  static FileResult<Bytes> snapshotDatabase(const std::string& path);
};

}  // namespace pelmora
