#pragma once
// Copies of the web view's storage files: localStorage and IndexedDB databases, which the web
// view writes through SQLite while it runs.
//
// A plain file copy of such a database is not a copy of its data: SQLite keeps the latest
// writes in a write-ahead log beside the file ("<file>-wal", with its index "<file>-shm")
// until it folds them in, and a copy made while the web view writes can catch a page half
// written. So a copier reads each database as one consistent snapshot that includes its log,
// and writes the copy so that the destination is at every moment either its old self or the
// complete new copy, never a mix: a copy killed half-way leaves the old destination intact.
//
// Every operation may be called from any thread; none keeps state between calls.
//
// Paths are confined the way platform/confined_path.h says: the local storage service hands
// both below the app's home with links refused, so that a linked "Backups" folder (or a link
// anywhere below the home) is refused rather than written through.

#include "platform/file_manager.h"

#include <string>

namespace pelmora {

// What a copy must hold before it may replace anything.
enum class CopyContent {
  // Anything: databases are snapshots, other files copied as they are.
  Any,
  // Web storage: a file given as the item itself, and every file below a folder named as a
  // database (".db", ".sqlite3", ".localstorage") or beginning with SQLite's header, must be an
  // SQLite database that passes PRAGMA quick_check; anything else (an empty file, random
  // bytes, a damaged database) fails the copy, naming the file and why, before the destination
  // is touched.
  Databases,
};

class WebStorageCopier {
 public:
  virtual ~WebStorageCopier() = default;

  // Replaces `destination` by a copy of `source`: a file, or a directory copied whole. An
  // SQLite database (a file beginning with SQLite's header) is copied as a snapshot of its
  // data, log included, into one file without a log, checked with PRAGMA quick_check; a
  // "-wal" or "-shm" file beside a database is not copied on its own. The copy is made under a
  // temporary name beside `destination` and then put in its place in one rename (for a
  // directory, an exchange of the two); the old data stays whole until then: a log of the old
  // destination is folded into it (or set aside) before the rename and removed only after.
  // Missing parent folders are made. On failure `destination` is left as it was.
  virtual FileStatus replaceItem(const ItemPath& source, const ItemPath& destination,
                                 CopyContent content = CopyContent::Any) = 0;

  // True when some process holds open the file at `path`, its log files, or (for a directory)
  // any file below it.
  virtual bool isHeldOpen(const std::string& path) = 0;
};

}  // namespace pelmora
