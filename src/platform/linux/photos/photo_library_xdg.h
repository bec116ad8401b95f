#pragma once
// The photo library on Linux: the pictures and videos under the user's XDG Pictures and Videos
// folders (g_get_user_special_dir), walked recursively.
//
// - An asset is a regular file whose name's content type (shared-mime-info) is image/* or
//   video/*. Hidden files and folders (".thumbnails") are left out, and so is every symbolic
//   link: the walk never follows one, and a read opens each path component without following
//   links, so nothing outside the folders is served even if a folder is swapped for a link.
// - Its id is the first 128 bits of SHA-256 over the item's path below its folder, a NUL byte
//   and its content, in hex: stable across runs, new when the content changes, and different
//   for two copies of one picture in two places.
// - The library keeps an index of its folders: the first look walks them all and hashes every
//   item; after that a folder is read again only when the kernel's file monitor (inotify)
//   reports a change in it, and a file hashed again only when its identity (device, inode,
//   size, modification and change times) changed. Folders that cannot be watched (the
//   monitor's limit) are read again at every look; a monitor that lost events reads everything
//   again. New, changed and removed items are seen by the next look after the change.
// - Its date is the file's modification time; its MIME type is that of its file name.
// - Where GLib names no folder (no user-dirs.dirs), ~/Pictures and ~/Videos stand in.
// - A folder that is missing or is the home folder itself (xdg-user-dirs sets a disabled
//   folder to $HOME) adds nothing. A folder that exists but cannot be opened makes lookups and
//   listings fail with the system's error text, as a library the user denied access to.
// - A file the user picks in the chooser from outside the folders is added to the library
//   for the rest of the run: the user chose to hand it over (under Flatpak the chooser is the
//   portal, and the file a document-portal path).
//
// Items that cannot be read are not assets.

#include "platform/background_queue.h"
#include "platform/photo_library.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
struct stat;

namespace pelmora {

class XdgPhotoLibrary final : public PhotoLibrary {
 public:
  // openat(2) as the library calls it for every folder and file it opens; tests pass one that
  // fails for chosen names.
  using OpenAt = std::function<int(int directory, const char* name, int flags)>;

  // `folders`: absolute paths. `window`: the chooser's parent, may be null. `backgroundQueue`:
  // where the chosen file is looked up (the library's first walk may take long); without one,
  // on the main thread.
  explicit XdgPhotoLibrary(std::vector<std::string> folders, GtkWidget* window = nullptr, OpenAt openAt = nullptr,
                           BackgroundQueue* backgroundQueue = nullptr);
  ~XdgPhotoLibrary() override;
  XdgPhotoLibrary(const XdgPhotoLibrary&) = delete;
  XdgPhotoLibrary& operator=(const XdgPhotoLibrary&) = delete;

  // The user's Pictures and Videos folders (~/Pictures and ~/Videos when unset), without
  // duplicates and without the home folder.
  static std::vector<std::string> userFolders();

  Lookup assetForURL(const Url& url) override;
  Read readBytes(const PhotoAsset& asset, std::uint64_t offset, std::uint64_t length) override;
  Listing allAssets() override;
  Listing assets(std::size_t offset, std::optional<std::size_t> limit) override;
  void pickAsset(PickCompletion completion) override;

  // The asset of a local file, when the file is one (inside the folders or granted).
  Lookup assetForPath(const std::string& path);

  // How many folders the index watches for changes, and how many it must read again at each
  // look because they could not be watched (benches and tests).
  std::size_t watchedFolderCount();
  std::size_t unwatchedFolderCount();

 private:
  struct Item {
    PhotoAsset asset;
    std::string root;      // folder the item is under ("" for a granted file: `relative` is absolute)
    std::string relative;  // path below the folder
    std::uint64_t device = 0, inode = 0;
    std::int64_t modifiedNanoseconds = 0;
  };
  struct Folder;
  struct FileRecord;
  // The order of a listing: newest first, equal dates by file name, then by id.
  struct NewestFirst {
    bool operator()(const Item* a, const Item* b) const;
  };

  // Brings the index up to date: the changes the file monitor reported, folders it does not
  // watch, the library folders themselves and the granted files. A failure text when a library
  // folder cannot be opened. REQUIRES: lock_ held.
  std::optional<std::string> refresh();
  // Brings `folder` (open as `directory`, which is closed here) and what lies below it up to
  // date, reading again what changed. REQUIRES: lock_ held.
  void refreshFolder(Folder& folder, int directory);
  // Reads the entries of `folder` again, keeping what is unchanged.
  void rereadFolder(Folder& folder, int directory);
  // Watches `folder` (open as `directory`) for changes to its entries; false when it cannot be.
  bool watch(Folder& folder, int directory);
  // Takes the file monitor's pending events; marks the folders they name as changed.
  void takeFolderEvents();
  // Forgets `folder` and everything below it: their assets, their watches.
  void forget(Folder& folder);
  void forgetFile(FileRecord& file);
  // The record of a regular file `name` of `folder`, its asset made when it is a picture or video.
  void recordFile(Folder& folder, int directory, const std::string& name, const struct stat& info);
  // Adds an asset to the index and the listing order, or takes it out.
  void addItem(Item item);
  void removeItem(const std::string& id);
  // The item of an open regular file, hashed; none when it is no picture or video, or cannot
  // be read.
  std::optional<Item> itemOf(int file, const std::string& root, const std::string& relative, const std::string& name);
  // Opens `relative` below `root` without following any symbolic link; -1 with errno.
  int openBeneath(const std::string& root, const std::string& relative) const;
  // Whether the item's place still holds the file its id was made from.
  bool isUnchanged(const Item& item) const;

  std::vector<std::string> folders_;
  GtkWidget* window_;
  OpenAt openAt_;
  BackgroundQueue* backgroundQueue_;
  std::mutex lock_;  // everything below; held for a whole refresh
  std::vector<std::unique_ptr<Folder>> roots_;  // per library folder, null while it is missing
  int monitor_ = -1;                            // the inotify descriptor, -1 without one
  std::map<int, Folder*> watched_;              // by watch descriptor
  bool everythingChanged_ = false;              // the monitor lost events
  std::map<std::string, Item> index_;           // by id
  std::set<const Item*, NewestFirst> order_;    // the index, newest first
  std::map<std::string, FileRecord> granted_;  // picked files from outside, by absolute path
};

}  // namespace pelmora
