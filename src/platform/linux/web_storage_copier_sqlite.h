#pragma once
// The web storage copier on Linux (platform/web_storage_copier.h): databases are read with
// SQLite's online backup, which sees every committed write, the log's included; files are put
// in place with rename(2) and directories with renameat2(RENAME_EXCHANGE). Whether a file is
// held open is read from /proc/<pid>/fd of every process this user can see (the web view's
// storage runs in a child process of the host).

#include "platform/web_storage_copier.h"

namespace pelmora {

class SQLiteWebStorageCopier final : public WebStorageCopier {
 public:
  FileStatus replaceItem(const std::string& source, const std::string& destination) override;
  bool isHeldOpen(const std::string& path) override;
};

}  // namespace pelmora
