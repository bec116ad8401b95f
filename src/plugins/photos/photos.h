#pragma once
// PLMPhotos: the "Photos" service, through which a page finds the items of the photo library
// (platform/photo_library.h) and reads them with the file service ("assets-library").
//
//   list [limit, offset]  OK with the file entries of the assets, newest first: `offset` (an
//                         integer of 0 or more, default 0) skipped, at most `limit` (an integer
//                         of 0 or more, null for all). The library is read in the background.
//   pick []               the system's chooser; OK with the entry of the chosen asset, or with
//                         null when the user cancelled.
//
// Entries are those of the "assets-library" file system: a file named after the
// assets-library URL's last component, whose "nativeURL" is that URL. Bad arguments are
// Error results; a failing library an IOError with its text; a host without a photo library
// an Error.

#include "pelmora/plugin.h"

namespace pelmora {

struct PhotoAsset;

class PLMPhotos : public PLMPlugin, public std::enable_shared_from_this<PLMPhotos> {
 public:
  explicit PLMPhotos(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void list(const PLMInvokedUrlCommand& command);
  void pick(const PLMInvokedUrlCommand& command);

  // The file entry of an asset.
  static Json entryForAsset(const PhotoAsset& asset);
};

}  // namespace pelmora
