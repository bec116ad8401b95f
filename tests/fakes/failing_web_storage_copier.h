#pragma once
// A web storage copier that forwards to a real one, fails replaceItem on demand with a chosen
// errno (leaving the destination alone, as a failed copy must), and reports chosen paths as
// held open.

#include "platform/web_storage_copier.h"

#include <functional>
#include <set>
#include <string>

namespace pelmora::testing {

class FailingWebStorageCopier final : public WebStorageCopier {
 public:
  explicit FailingWebStorageCopier(WebStorageCopier& target) : target_(target) {}

  FileStatus replaceItem(const ItemPath& source, const ItemPath& destination, CopyContent content) override {
    ++copies;
    lastContent = content;
    if (duringCopy) duringCopy();
    if (failWith != 0) return FileStatus::failure(failWith, "copy", source.path);
    return target_.replaceItem(source, destination, content);
  }
  bool isHeldOpen(const std::string& path) override { return held.contains(path) || target_.isHeldOpen(path); }

  int failWith = 0;            // an errno: every copy fails with it
  std::set<std::string> held;  // paths reported as held open
  int copies = 0;
  std::function<void()> duringCopy;  // run at the start of each copy
  CopyContent lastContent = CopyContent::Any;

 private:
  WebStorageCopier& target_;
};

}  // namespace pelmora::testing
