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
//   for two copies of one picture in two places. Ids are kept per (device, inode, size,
//   modification time), so an unchanged item is hashed once per process. A lookup of an id
//   found before answers at once while its file is unchanged; any other lookup and every
//   listing walk the folders again, so new, changed and removed items are seen.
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

#include "platform/photo_library.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace pelmora {

class XdgPhotoLibrary final : public PhotoLibrary {
 public:
  // openat(2) as the library calls it for every folder and file it opens; tests pass one that
  // fails for chosen names.
  using OpenAt = std::function<int(int directory, const char* name, int flags)>;

  // `folders`: absolute paths. `window`: the chooser's parent, may be null.
  explicit XdgPhotoLibrary(std::vector<std::string> folders, GtkWidget* window = nullptr, OpenAt openAt = nullptr);

  // The user's Pictures and Videos folders (~/Pictures and ~/Videos when unset), without
  // duplicates and without the home folder.
  static std::vector<std::string> userFolders();

  Lookup assetForURL(const Url& url) override;
  Read readBytes(const PhotoAsset& asset, std::uint64_t offset, std::uint64_t length) override;
  Listing allAssets() override;
  void pickAsset(PickCompletion completion) override;

  // The asset of a local file, when the file is one (inside the folders or granted).
  Lookup assetForPath(const std::string& path);

 private:
  struct Item {
    PhotoAsset asset;
    std::string root;      // folder the item is under ("" for a granted file: `relative` is absolute)
    std::string relative;  // path below the folder
    std::uint64_t device = 0, inode = 0;
    std::int64_t modifiedNanoseconds = 0;
  };
  using Identity = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::string>;

  // Walks every folder; fills `index_`. A failure text when a folder cannot be opened.
  std::optional<std::string> scan();
  void walk(int directory, const std::string& root, const std::string& relative, int depth,
            std::vector<Item>& found);
  // The item of an open regular file, hashed unless its identity is known; none when it is
  // no picture or video, or cannot be read.
  std::optional<Item> itemOf(int file, const std::string& root, const std::string& relative, const std::string& name);
  // Opens `relative` below `root` without following any symbolic link; -1 with errno.
  int openBeneath(const std::string& root, const std::string& relative) const;
  // Whether the item's place still holds the file its id was made from.
  bool isUnchanged(const Item& item) const;

  std::vector<std::string> folders_;
  GtkWidget* window_;
  OpenAt openAt_;
  std::mutex lock_;  // everything below; held for a whole scan
  std::map<Identity, std::string> knownIds_;
  std::map<std::string, Item> index_;  // by id, after the last scan
  std::vector<std::string> granted_;   // absolute paths of picked files from outside the folders
};

}  // namespace pelmora
