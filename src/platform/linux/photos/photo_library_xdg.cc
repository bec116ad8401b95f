#include "platform/linux/photos/photo_library_xdg.h"

#include "base/log.h"
#include "platform/linux/photos/file_chooser_gtk.h"
#include "platform/confined_path.h"
#include "platform/linux/glib_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <memory>
#include <utility>

namespace pelmora {

namespace {

// Deeper trees than this are not walked: a photo library is not nested that far, and the bound
// keeps a pathological tree from exhausting descriptors.
constexpr int kMaxDepth = 32;
constexpr std::size_t kIdHexDigits = 32;

struct FileDescriptor {
  explicit FileDescriptor(int fd) : fd(fd) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int fd;
};

std::string errorText(int errnum) { return std::strerror(errnum); }

// The MIME type of a file name when it is a picture or a video.
std::optional<std::string> mediaTypeOfName(const std::string& name) {
  gchar* contentType = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  if (!contentType) return std::nullopt;
  gchar* mime = g_content_type_get_mime_type(contentType);
  g_free(contentType);
  if (!mime) return std::nullopt;
  std::string type(mime);
  g_free(mime);
  if (type.starts_with("image/") || type.starts_with("video/")) return type;
  return std::nullopt;
}

std::int64_t nanosecondsOf(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

bool isHexId(const std::string& id) {
  return id.size() == kIdHexDigits &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// One folder of the library as last read: its identity, its watch, and its entries.
struct XdgPhotoLibrary::FileRecord {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedNanoseconds = 0, changedNanoseconds = 0;
  std::optional<std::string> id;  // the asset's, when the file is one
};

struct XdgPhotoLibrary::Folder {
  std::string root;      // the library folder it lies in
  std::string relative;  // its path below that folder ("" for the folder itself)
  int depth = 0;
  std::uint64_t device = 0, inode = 0;
  int watch = -1;      // its watch descriptor, -1 while it is not watched
  bool changed = true;  // its entries must be read again
  std::map<std::string, FileRecord> files;
  std::map<std::string, std::unique_ptr<Folder>> folders;
};

bool XdgPhotoLibrary::NewestFirst::operator()(const Item* a, const Item* b) const {
  if (a->asset.dateMilliseconds != b->asset.dateMilliseconds) return a->asset.dateMilliseconds > b->asset.dateMilliseconds;
  if (a->asset.fileName != b->asset.fileName) return a->asset.fileName < b->asset.fileName;
  return a->asset.id < b->asset.id;
}

XdgPhotoLibrary::XdgPhotoLibrary(std::vector<std::string> folders, GtkWidget* window, OpenAt openAt,
                                 BackgroundQueue* backgroundQueue)
    : folders_(std::move(folders)), window_(window), openAt_(std::move(openAt)), backgroundQueue_(backgroundQueue) {
  if (!openAt_) openAt_ = [](int directory, const char* name, int flags) { return ::openat(directory, name, flags); };
  roots_.resize(folders_.size());
  // Without a monitor every folder is read again at each look.
  monitor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

XdgPhotoLibrary::~XdgPhotoLibrary() {
  if (monitor_ >= 0) ::close(monitor_);
}

std::vector<std::string> XdgPhotoLibrary::userFolders() {
  namespace fs = std::filesystem;
  std::vector<std::string> folders;
  std::error_code error;
  const fs::path home = fs::weakly_canonical(g_get_home_dir(), error);
  for (auto [kind, fallback] : {std::pair{G_USER_DIRECTORY_PICTURES, "Pictures"}, std::pair{G_USER_DIRECTORY_VIDEOS, "Videos"}}) {
    // Without user-dirs.dirs GLib names no folder; the folders xdg-user-dirs would make are
    // where such a system keeps them.
    const char* named = g_get_user_special_dir(kind);
    const fs::path folder = named && *named ? fs::path(named) : fs::path(g_get_home_dir()) / fallback;
    const fs::path path = fs::weakly_canonical(folder, error);
    if (error || path == home || path == "/") continue;
    if (std::find(folders.begin(), folders.end(), path.string()) == folders.end()) folders.push_back(path.string());
  }
  return folders;
}

int XdgPhotoLibrary::openBeneath(const std::string& root, const std::string& relative) const {
  // The folder itself may be a link (a Pictures folder kept on another disk): it is the user's.
  // Below it no link is followed, and only a regular file opens, without blocking.
  int error = 0;
  ConfinedDirectory folder = ConfinedDirectory::open(root, LinkRule::Refuse, MissingDirectories::Fail, error);
  UniqueFd file = folder.valid() ? folder.openRegularFile(relative, error) : UniqueFd();
  if (!file.valid()) {
    errno = error;
    return -1;
  }
  return file.release();
}

std::optional<XdgPhotoLibrary::Item> XdgPhotoLibrary::itemOf(int file, const std::string& root,
                                                               const std::string& relative, const std::string& name) {
  struct stat info {};
  if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::optional<std::string> type = mediaTypeOfName(name);
  if (!type) return std::nullopt;

  Item item;
  item.root = root;
  item.relative = relative;
  item.device = info.st_dev;
  item.inode = info.st_ino;
  item.modifiedNanoseconds = nanosecondsOf(info);
  item.asset.fileName = name;
  item.asset.mimeType = *type;
  item.asset.size = static_cast<std::uint64_t>(info.st_size);
  item.asset.dateMilliseconds = item.modifiedNanoseconds / 1000000;

  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(relative.data()), relative.size());
  const guchar separator = 0;
  g_checksum_update(checksum, &separator, 1);
  std::vector<guchar> buffer(1 << 16);
  bool failed = false;
  while (true) {
    const ssize_t count = ::read(file, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failed = true;
      break;
    }
    if (count == 0) break;
    g_checksum_update(checksum, buffer.data(), static_cast<gssize>(count));
  }
  if (!failed) item.asset.id = std::string(g_checksum_get_string(checksum)).substr(0, kIdHexDigits);
  g_checksum_free(checksum);
  if (failed) return std::nullopt;
  return item;
}

namespace {

// Changes of a folder's entries the monitor reports: entries made, removed, renamed, written,
// their attributes (a file made unreadable), and the folder itself removed or renamed.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                        IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::int64_t changedNanosecondsOf(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
}

}  // namespace

bool XdgPhotoLibrary::watch(Folder& folder, int directory) {
  if (monitor_ < 0) return false;
  // The folder open here, not its path: what is watched is what was opened.
  const std::string self = "/proc/self/fd/" + std::to_string(directory);
  const int descriptor = ::inotify_add_watch(monitor_, self.c_str(), kFolderEvents);
  // The same folder reached twice (a bind mount) shares one watch: the second is read each time.
  if (descriptor < 0 || watched_.count(descriptor)) return false;
  folder.watch = descriptor;
  watched_[descriptor] = &folder;
  return true;
}

void XdgPhotoLibrary::takeFolderEvents() {
  if (monitor_ < 0) return;
  alignas(struct inotify_event) char buffer[16384];
  while (true) {
    const ssize_t count = ::read(monitor_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        everythingChanged_ = true;
        continue;
      }
      auto found = watched_.find(event->wd);
      if (found == watched_.end()) continue;
      found->second->changed = true;
      if (event->mask & IN_IGNORED) {
        // The watch ended (the folder went away): it is read again until it is watched again.
        found->second->watch = -1;
        watched_.erase(found);
      }
    }
  }
}

void XdgPhotoLibrary::addItem(Item item) {
  removeItem(item.asset.id);
  const std::string id = item.asset.id;
  auto [where, added] = index_.emplace(id, std::move(item));
  if (added) order_.insert(&where->second);
}

void XdgPhotoLibrary::removeItem(const std::string& id) {
  auto found = index_.find(id);
  if (found == index_.end()) return;
  order_.erase(&found->second);
  index_.erase(found);
}

void XdgPhotoLibrary::forgetFile(FileRecord& file) {
  if (file.id) removeItem(*file.id);
  file.id.reset();
}

void XdgPhotoLibrary::forget(Folder& folder) {
  for (auto& [name, file] : folder.files) forgetFile(file);
  folder.files.clear();
  for (auto& [name, child] : folder.folders) forget(*child);
  folder.folders.clear();
  if (folder.watch >= 0) {
    ::inotify_rm_watch(monitor_, folder.watch);
    watched_.erase(folder.watch);
    folder.watch = -1;
  }
}

void XdgPhotoLibrary::recordFile(Folder& folder, int directory, const std::string& name, const struct stat& info) {
  FileRecord record;
  record.device = info.st_dev;
  record.inode = info.st_ino;
  record.size = static_cast<std::uint64_t>(info.st_size);
  record.modifiedNanoseconds = nanosecondsOf(info);
  record.changedNanoseconds = changedNanosecondsOf(info);
  auto known = folder.files.find(name);
  if (known != folder.files.end()) {
    const FileRecord& old = known->second;
    if (old.device == record.device && old.inode == record.inode && old.size == record.size &&
        old.modifiedNanoseconds == record.modifiedNanoseconds && old.changedNanoseconds == record.changedNanoseconds) {
      return;  // the same file: its asset, or that it is none, stands
    }
    forgetFile(known->second);
  }
  if (mediaTypeOfName(name)) {
    const std::string path = folder.relative.empty() ? name : folder.relative + "/" + name;
    // Without blocking: a FIFO put at the name since the look above would hold the walk.
    FileDescriptor file(openAt_(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd >= 0) {
      if (std::optional<Item> item = itemOf(file.fd, folder.root, path, name)) {
        record.id = item->asset.id;
        addItem(std::move(*item));
      }
    }
  }
  folder.files[name] = std::move(record);
}

void XdgPhotoLibrary::rereadFolder(Folder& folder, int directory) {
  const int listingDescriptor = ::dup(directory);
  DIR* listing = listingDescriptor >= 0 ? ::fdopendir(listingDescriptor) : nullptr;
  if (!listing) {
    if (listingDescriptor >= 0) ::close(listingDescriptor);
    return;
  }
  std::set<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] != '.') names.emplace(entry->d_name);
  }
  ::closedir(listing);
  std::set<std::string> files, folders;
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (folder.depth >= kMaxDepth) continue;
      folders.insert(name);
      auto& child = folder.folders[name];
      if (child && (child->device != info.st_dev || child->inode != info.st_ino)) {
        forget(*child);
        child.reset();
      }
      if (!child) {
        child = std::make_unique<Folder>();
        child->root = folder.root;
        child->relative = folder.relative.empty() ? name : folder.relative + "/" + name;
        child->depth = folder.depth + 1;
        child->device = info.st_dev;
        child->inode = info.st_ino;
      }
    } else if (S_ISREG(info.st_mode)) {
      files.insert(name);
      recordFile(folder, directory, name, info);
    }
    // Symbolic links, devices, sockets and pipes are never assets.
  }
  for (auto it = folder.files.begin(); it != folder.files.end();) {
    if (files.count(it->first)) {
      ++it;
    } else {
      forgetFile(it->second);
      it = folder.files.erase(it);
    }
  }
  for (auto it = folder.folders.begin(); it != folder.folders.end();) {
    if (folders.count(it->first)) {
      ++it;
    } else {
      forget(*it->second);
      it = folder.folders.erase(it);
    }
  }
}

namespace {

// Whether anything in or below `folder` must be looked at: a change reported, or a folder the
// monitor does not watch.
template <typename Folder>
bool needsLook(const Folder& folder) {
  if (folder.changed || folder.watch < 0) return true;
  for (const auto& [name, child] : folder.folders) {
    if (needsLook(*child)) return true;
  }
  return false;
}

}  // namespace

void XdgPhotoLibrary::refreshFolder(Folder& folder, int directory) {
  FileDescriptor open(directory);
  if (folder.watch < 0 && watch(folder, directory)) folder.changed = true;  // changes before the watch are unknown
  if (folder.changed || folder.watch < 0) {
    // Cleared first: a change reported while the folder is read makes it read again next time.
    folder.changed = false;
    rereadFolder(folder, directory);
  }
  for (auto it = folder.folders.begin(); it != folder.folders.end();) {
    Folder& child = *it->second;
    if (!needsLook(child)) {
      ++it;
      continue;
    }
    const int opened = openAt_(directory, it->first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    if (opened < 0 || ::fstat(opened, &info) != 0 || info.st_dev != child.device || info.st_ino != child.inode) {
      // Gone, or another folder under its name: the parent's next reading finds what is there.
      if (opened >= 0) ::close(opened);
      forget(child);
      it = folder.folders.erase(it);
      folder.changed = true;
      continue;
    }
    refreshFolder(child, opened);
    ++it;
  }
}

std::optional<std::string> XdgPhotoLibrary::refresh() {
  takeFolderEvents();
  if (everythingChanged_) {
    everythingChanged_ = false;
    for (auto& root : roots_) {
      if (root) forget(*root);
      root.reset();
    }
  }
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    const std::string& path = folders_[i];
    const int directory = openAt_(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info {};
    if (directory < 0 || ::fstat(directory, &info) != 0) {
      const int error = errno;
      if (directory >= 0) ::close(directory);
      if (error == ENOENT || error == ENOTDIR) {  // no such folder: nothing in it
        if (roots_[i]) forget(*roots_[i]);
        roots_[i].reset();
        continue;
      }
      return fmt::format("{}: {}", path, errorText(error));
    }
    std::unique_ptr<Folder>& root = roots_[i];
    if (root && (root->device != info.st_dev || root->inode != info.st_ino)) {
      forget(*root);
      root.reset();
    }
    if (!root) {
      root = std::make_unique<Folder>();
      root->root = path;
      root->device = info.st_dev;
      root->inode = info.st_ino;
    }
    // The folder itself may be a link (a Pictures folder kept on another disk): it is the user's.
    refreshFolder(*root, directory);
  }
  for (auto& [path, record] : granted_) {
    FileDescriptor file(openAt_(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
      forgetFile(record);
      record = FileRecord{};
      continue;
    }
    // Hashed again only when it changed.
    if (record.id && record.device == info.st_dev && record.inode == info.st_ino &&
        record.size == static_cast<std::uint64_t>(info.st_size) && record.modifiedNanoseconds == nanosecondsOf(info) &&
        record.changedNanoseconds == changedNanosecondsOf(info)) {
      continue;
    }
    forgetFile(record);
    record = FileRecord{info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), nanosecondsOf(info),
                        changedNanosecondsOf(info), std::nullopt};
    if (std::optional<Item> item = itemOf(file.fd, "", path, std::filesystem::path(path).filename().string())) {
      record.id = item->asset.id;
      addItem(std::move(*item));
    }
  }
  return std::nullopt;
}

bool XdgPhotoLibrary::isUnchanged(const Item& item) const {
  FileDescriptor file(item.root.empty() ? openAt_(AT_FDCWD, item.relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                                        : openBeneath(item.root, item.relative));
  struct stat info {};
  return file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == item.device &&
         info.st_ino == item.inode && static_cast<std::uint64_t>(info.st_size) == item.asset.size &&
         nanosecondsOf(info) == item.modifiedNanoseconds;
}

PhotoLibrary::Lookup XdgPhotoLibrary::assetForURL(const Url& url) {
  const std::optional<std::string> id = photoAssetIdOfURL(url);
  std::lock_guard guard(lock_);
  // An asset found before answers at once when its file is still the same (a page that reads
  // a video by ranges asks for it again and again); anything else looks at the index again.
  if (id) {
    if (auto known = index_.find(*id); known != index_.end() && isUnchanged(known->second)) {
      return Lookup{known->second.asset, std::nullopt};
    }
  }
  if (std::optional<std::string> failure = refresh()) return Lookup{std::nullopt, failure};
  // The id only ever selects among the assets found; it is never part of a path.
  if (!id || !isHexId(*id)) return Lookup{};
  auto item = index_.find(*id);
  if (item == index_.end()) return Lookup{};
  return Lookup{item->second.asset, std::nullopt};
}

PhotoLibrary::Read XdgPhotoLibrary::readBytes(const PhotoAsset& asset, std::uint64_t offset, std::uint64_t length) {
  Item item;
  {
    std::lock_guard guard(lock_);
    auto found = index_.find(asset.id);
    if (found == index_.end()) {
      if (std::optional<std::string> failure = refresh()) return Read{std::nullopt, failure};
      found = index_.find(asset.id);
      if (found == index_.end()) return Read{std::nullopt, "The asset is no longer in the photo library."};
    }
    item = found->second;
  }
  FileDescriptor file(item.root.empty() ? openAt_(AT_FDCWD, item.relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                                        : openBeneath(item.root, item.relative));
  if (file.fd < 0) return Read{std::nullopt, errorText(errno)};
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return Read{std::nullopt, errorText(errno)};
  // The file at that place must still be the one the id was made from.
  if (!S_ISREG(info.st_mode) || info.st_dev != item.device || info.st_ino != item.inode ||
      static_cast<std::uint64_t>(info.st_size) != item.asset.size || nanosecondsOf(info) != item.modifiedNanoseconds) {
    return Read{std::nullopt, "The asset changed since it was looked up."};
  }
  if (offset >= item.asset.size) return Read{Bytes{}, std::nullopt};
  const std::uint64_t wanted = std::min<std::uint64_t>(length, item.asset.size - offset);
  Bytes bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(wanted)));
  std::uint64_t done = 0;
  while (done < wanted) {
    const ssize_t count = ::pread(file.fd, bytes.data() + done, wanted - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Read{std::nullopt, errorText(errno)};
    if (count == 0) break;
    done += static_cast<std::uint64_t>(count);
  }
  bytes.resize(done);
  return Read{std::move(bytes), std::nullopt};
}

PhotoLibrary::Listing XdgPhotoLibrary::allAssets() { return assets(0, std::nullopt); }

PhotoLibrary::Listing XdgPhotoLibrary::assets(std::size_t offset, std::optional<std::size_t> limit) {
  std::lock_guard guard(lock_);
  Listing listing;
  if (std::optional<std::string> failure = refresh()) {
    listing.failure = failure;
    return listing;
  }
  if (offset >= order_.size()) return listing;
  const std::size_t count = std::min(order_.size() - offset, limit.value_or(order_.size()));
  listing.assets.reserve(count);
  // From the nearer end of the order.
  if (offset <= order_.size() / 2) {
    auto it = std::next(order_.begin(), static_cast<std::ptrdiff_t>(offset));
    for (std::size_t i = 0; i < count; ++i, ++it) listing.assets.push_back((*it)->asset);
  } else {
    auto it = std::prev(order_.end(), static_cast<std::ptrdiff_t>(order_.size() - offset));
    for (std::size_t i = 0; i < count; ++i, ++it) listing.assets.push_back((*it)->asset);
  }
  return listing;
}

std::size_t XdgPhotoLibrary::watchedFolderCount() {
  std::lock_guard guard(lock_);
  return watched_.size();
}

std::size_t XdgPhotoLibrary::unwatchedFolderCount() {
  std::lock_guard guard(lock_);
  std::size_t count = 0;
  const std::function<void(const Folder&)> add = [&](const Folder& folder) {
    if (folder.watch < 0) ++count;
    for (const auto& [name, child] : folder.folders) add(*child);
  };
  for (const auto& root : roots_) {
    if (root) add(*root);
  }
  return count;
}

PhotoLibrary::Lookup XdgPhotoLibrary::assetForPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  struct stat info {};
  if (error || ::lstat(absolute.c_str(), &info) != 0) return Lookup{std::nullopt, errorText(errno)};
  std::lock_guard guard(lock_);
  if (std::optional<std::string> failure = refresh()) return Lookup{std::nullopt, failure};
  for (const auto& [id, item] : index_) {
    if (item.device == info.st_dev && item.inode == info.st_ino) return Lookup{item.asset, std::nullopt};
  }
  if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode) || !mediaTypeOfName(absolute.filename().string())) {
    return Lookup{std::nullopt, "The chosen file is not a picture or video."};
  }
  granted_.emplace(absolute.string(), FileRecord{});
  if (std::optional<std::string> failure = refresh()) return Lookup{std::nullopt, failure};
  for (const auto& [id, item] : index_) {
    if (item.device == info.st_dev && item.inode == info.st_ino) return Lookup{item.asset, std::nullopt};
  }
  if (auto granted = granted_.find(absolute.string()); granted != granted_.end()) {
    forgetFile(granted->second);
    granted_.erase(granted);
  }
  return Lookup{std::nullopt, "The chosen file cannot be read."};
}

namespace {

// A chosen file's asset, answered on the main thread.
struct PickAnswer {
  PhotoLibrary::PickCompletion completion;
  PhotoLibrary::Lookup lookup;
};

void answerPick(std::unique_ptr<PickAnswer> answer) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<PickAnswer*>(data);
        guarded("choosing a photo", [&] { answer->completion(std::move(answer->lookup)); });
        return G_SOURCE_REMOVE;
      },
      answer.release(), [](gpointer data) { delete static_cast<PickAnswer*>(data); });
}

}  // namespace

void XdgPhotoLibrary::pickAsset(PickCompletion completion) {
  // Shown on a later turn of the main loop: GTK takes some tens of milliseconds to build its
  // dialog, which need not hold up the call that asked for it.
  auto show = new std::function<void()>([this, completion = std::move(completion)]() mutable {
    const FileChooserRequest request{"Choose a photo or video", "Photos and videos", {"image/*", "video/*"},
                                     folders_.empty() ? std::string() : folders_.front()};
    chooseFileToOpen(window_, request, [this, completion = std::move(completion)](std::optional<std::string> path) mutable {
      if (!path) return completion(PhotoLibrary::Lookup{});
      if (!backgroundQueue_) return completion(assetForPath(*path));
      // The lookup may walk the whole library (the first look of a run): not on the main thread.
      backgroundQueue_->submit(
          [this, path = *path, completion = std::move(completion)]() mutable {
            auto answer = std::make_unique<PickAnswer>(PickAnswer{std::move(completion), assetForPath(path)});
            answerPick(std::move(answer));
          },
          QueuePriority::Default);
    });
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("choosing a photo", [&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      show, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pelmora
