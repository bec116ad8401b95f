/*
 * Finds pictures and videos in the user's folders and in single files the user picked, and hands
 * out their facts and bytes under ids made from path and content. A scan walks the folders, turns
 * each readable media file into an item and rebuilds the index from scratch; lookups, listings and
 * reads then go through that index. Hashing is costly, so ids are remembered by file identity and
 * a rescan reads only new or changed files. The index, the remembered ids and the granted paths
 * share one lock, which the public lookups take before scanning.
 */
#include "platform/linux/photo_library_xdg.h"

#include "base/log.h"
#include "platform/linux/file_chooser_gtk.h"
#include "platform/confined_path.h"
#include "platform/linux/glib_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

namespace pelmora {

namespace {

// Deeper trees than this are not walked: a photo library is not nested that far, and the bound
// keeps a pathological tree from exhausting descriptors.
constexpr int kMaxDepth = 32;
// SHA-256 gives 64 hex digits; ids keep the first 32 of them, that is 128 bits.
constexpr std::size_t kIdHexDigits = 32;

// Closes its descriptor on scope exit. A negative value stands for a failed open and is left
// alone; copying is deleted because two owners would close the same number twice.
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
  // No file data is passed, so the guess rests on the name alone and nothing is opened for it.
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

// Whole nanoseconds, so that two writes within one second still differ. For example, 1700000000 s
// and 123456789 ns give 1700000000123456789.
std::int64_t nanosecondsOf(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Uppercase digits are refused because g_checksum_get_string yields lowercase ones, so such an id
// could not match.
bool isHexId(const std::string& id) {
  return id.size() == kIdHexDigits &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

XdgPhotoLibrary::XdgPhotoLibrary(std::vector<std::string> folders, GtkWidget* window, OpenAt openAt)
    : folders_(std::move(folders)), window_(window), openAt_(std::move(openAt)) {
  // An empty function falls back to the system call; scan, walk and the opening of granted files
  // go through this hook, while openBeneath does not.
  if (!openAt_) openAt_ = [](int directory, const char* name, int flags) { return ::openat(directory, name, flags); };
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
    // Resolving links first lets the tests below catch a folder that merely points to the home
    // directory, and two spellings of one folder count once. The path need not exist; scan passes
    // over missing folders.
    const fs::path path = fs::weakly_canonical(folder, error);
    // A media folder set to the home directory or the root would make the walk cover everything
    // beneath it.
    if (error || path == home || path == "/") continue;
    if (std::find(folders.begin(), folders.end(), path.string()) == folders.end()) folders.push_back(path.string());
  }
  return folders;
}

// Fails the way openat does, with -1 and errno set, so callers handle both ways of opening alike.
// On success the descriptor is released to the caller, who must close it.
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

// Builds an item from an already open file, which stays the caller's to close. The facts come from
// the descriptor rather than the path, so they describe the same file whose bytes are hashed.
// Nothing is returned for non-media names or when a read fails.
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

  // Same device, inode, size, modification time and path means the content is taken as unchanged,
  // and the earlier id is reused without reading the file.
  const Identity identity{item.device, item.inode, item.asset.size, item.modifiedNanoseconds, relative};
  if (auto known = knownIds_.find(identity); known != knownIds_.end()) {
    item.asset.id = known->second;
    return item;
  }
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  // The path goes into the hash ahead of the content, so two copies of one picture under different
  // names get different ids. The zero byte marks where the path ends, since a path cannot contain
  // one.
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
  knownIds_[identity] = item.asset.id;
  return item;
}

// Takes ownership of `directory`: closedir closes it at the end, or the explicit close does when
// fdopendir fails.
void XdgPhotoLibrary::walk(int directory, const std::string& root, const std::string& relative, int depth,
                           std::vector<Item>& found) {
  DIR* listing = ::fdopendir(directory);
  if (!listing) {
    ::close(directory);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    // Skipping names with a leading dot leaves out hidden entries and also "." and "..", which
    // would otherwise lead the walk back into itself or its parent.
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (S_ISDIR(info.st_mode)) {
      // The folder itself is depth 0, so directories down to depth 32 are listed and at most 33
      // listings are open at once.
      if (depth >= kMaxDepth) continue;
      // The no-follow flag is repeated here because the name may have become a link since the
      // stat. A subdirectory that does not open is passed over without failing the scan.
      const int child = openAt_(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) walk(child, root, path, depth + 1, found);
    } else if (S_ISREG(info.st_mode)) {
      if (!mediaTypeOfName(name)) continue;
      // Without blocking: a FIFO put at the name since the look above would hold the walk.
      FileDescriptor file(openAt_(::dirfd(listing), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      if (file.fd < 0) continue;
      if (std::optional<Item> item = itemOf(file.fd, root, path, name)) found.push_back(std::move(*item));
    }
    // Symbolic links, devices, sockets and pipes are never assets.
  }
  ::closedir(listing);
}

// Returns a failure text, or nothing on success. The caller must hold lock_, as this does not take
// it. The index is replaced only at the end, so a failed scan leaves the previous one in place.
std::optional<std::string> XdgPhotoLibrary::scan() {
  std::vector<Item> found;
  for (const std::string& root : folders_) {
    const int directory = openAt_(AT_FDCWD, root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // no such folder: nothing in it
      return fmt::format("{}: {}", root, errorText(errno));
    }
    walk(directory, root, "", 0, found);
  }
  // Picked files carry an empty root and their full path in `relative`; isUnchanged and readBytes
  // tell them apart by that empty root. One that does not open is skipped but stays granted, so it
  // can reappear in a later scan.
  for (const std::string& path : granted_) {
    FileDescriptor file(openAt_(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) continue;
    if (std::optional<Item> item = itemOf(file.fd, "", path, std::filesystem::path(path).filename().string())) {
      found.push_back(std::move(*item));
    }
  }
  index_.clear();
  for (Item& item : found) index_.emplace(item.asset.id, std::move(item));
  return std::nullopt;
}

// Compares file facts only and reads no content, which makes it cheap enough to run before each
// repeated lookup.
bool XdgPhotoLibrary::isUnchanged(const Item& item) const {
  FileDescriptor file(item.root.empty()
                          ? openAt_(AT_FDCWD, item.relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                          : openBeneath(item.root, item.relative));
  struct stat info {};
  return file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == item.device &&
         info.st_ino == item.inode && static_cast<std::uint64_t>(info.st_size) == item.asset.size &&
         nanosecondsOf(info) == item.modifiedNanoseconds;
}

PhotoLibrary::Lookup XdgPhotoLibrary::assetForURL(const Url& url) {
  const std::optional<std::string> id = photoAssetIdOfURL(url);
  std::lock_guard guard(lock_);
  // An asset found before answers without a walk when its file is still the same (a page
  // that reads a video by ranges asks for it again and again); anything else walks again.
  if (id) {
    if (auto known = index_.find(*id); known != index_.end() && isUnchanged(known->second)) {
      return Lookup{known->second.asset, std::nullopt};
    }
  }
  // The scan comes before the id is judged, so an unreadable folder is reported even for a URL
  // without a usable id. An unknown id gives neither an asset nor a failure.
  if (std::optional<std::string> failure = scan()) return Lookup{std::nullopt, failure};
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
      if (std::optional<std::string> failure = scan()) return Read{std::nullopt, failure};
      found = index_.find(asset.id);
      if (found == index_.end()) return Read{std::nullopt, "The asset is no longer in the photo library."};
    }
    // The item is copied so the file can be read after the lock is released; a scan on another
    // thread may clear the index meanwhile.
    item = found->second;
  }
  FileDescriptor file(item.root.empty()
                          ? openAt_(AT_FDCWD, item.relative.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)
                          : openBeneath(item.root, item.relative));
  if (file.fd < 0) return Read{std::nullopt, errorText(errno)};
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return Read{std::nullopt, errorText(errno)};
  // The file at that place must still be the one the id was made from.
  if (!S_ISREG(info.st_mode) || info.st_dev != item.device || info.st_ino != item.inode ||
      static_cast<std::uint64_t>(info.st_size) != item.asset.size || nanosecondsOf(info) != item.modifiedNanoseconds) {
    return Read{std::nullopt, "The asset changed since it was looked up."};
  }
  // Reading at or past the end gives empty bytes, not a failure, and the check keeps the
  // subtraction below from wrapping around.
  if (offset >= item.asset.size) return Read{Bytes{}, std::nullopt};
  // With a size of 1000, an offset of 900 and a length of 500, 100 bytes are wanted.
  const std::uint64_t wanted = std::min<std::uint64_t>(length, item.asset.size - offset);
  Bytes bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(wanted)));
  std::uint64_t done = 0;
  while (done < wanted) {
    // pread may deliver less than asked, so the loop continues from what is done.
    const ssize_t count = ::pread(file.fd, bytes.data() + done, wanted - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Read{std::nullopt, errorText(errno)};
    if (count == 0) break;
    done += static_cast<std::uint64_t>(count);
  }
  // If the file ended early, the unfilled tail is cut off.
  bytes.resize(done);
  return Read{std::move(bytes), std::nullopt};
}

PhotoLibrary::Listing XdgPhotoLibrary::allAssets() {
  std::lock_guard guard(lock_);
  Listing listing;
  if (std::optional<std::string> failure = scan()) {
    listing.failure = failure;
    return listing;
  }
  for (const auto& [id, item] : index_) listing.assets.push_back(item.asset);
  // Newest first; name and then id settle equal dates, so the order does not depend on the index's
  // own.
  std::sort(listing.assets.begin(), listing.assets.end(), [](const PhotoAsset& a, const PhotoAsset& b) {
    if (a.dateMilliseconds != b.dateMilliseconds) return a.dateMilliseconds > b.dateMilliseconds;
    if (a.fileName != b.fileName) return a.fileName < b.fileName;
    return a.id < b.id;
  });
  return listing;
}

PhotoLibrary::Lookup XdgPhotoLibrary::assetForPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  // lstat describes a link itself rather than its target, so a chosen link is refused further
  // down.
  struct stat info {};
  if (error || ::lstat(absolute.c_str(), &info) != 0) return Lookup{std::nullopt, errorText(errno)};
  std::lock_guard guard(lock_);
  if (std::optional<std::string> failure = scan()) return Lookup{std::nullopt, failure};
  // Matching by device and inode finds a file already in the library however its path is spelled,
  // and no grant is then needed.
  for (const auto& [id, item] : index_) {
    if (item.device == info.st_dev && item.inode == info.st_ino) return Lookup{item.asset, std::nullopt};
  }
  if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode) || !mediaTypeOfName(absolute.filename().string())) {
    return Lookup{std::nullopt, "The chosen file is not a picture or video."};
  }
  // The grant must be in place before the second scan, since that scan is what opens the file and
  // indexes it.
  granted_.push_back(absolute.string());
  if (std::optional<std::string> failure = scan()) return Lookup{std::nullopt, failure};
  for (const auto& [id, item] : index_) {
    if (item.device == info.st_dev && item.inode == info.st_ino) return Lookup{item.asset, std::nullopt};
  }
  // No item came of the file, so its grant is withdrawn; the lock has been held since the push, so
  // it is still the last entry.
  granted_.pop_back();
  return Lookup{std::nullopt, "The chosen file cannot be read."};
}

void XdgPhotoLibrary::pickAsset(PickCompletion completion) {
  const FileChooserRequest request{"Choose a photo or video", "Photos and videos", {"image/*", "video/*"},
                                   folders_.empty() ? std::string() : folders_.front()};
  // The callback uses this object, which must still exist when it runs. Without a chosen path the
  // completion gets an empty lookup, with neither asset nor failure.
  chooseFileToOpen(window_, request, [this, completion = std::move(completion)](std::optional<std::string> path) {
    completion(path ? assetForPath(*path) : PhotoLibrary::Lookup{});
  });
}

}  // namespace pelmora
