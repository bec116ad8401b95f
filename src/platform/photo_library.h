#pragma once
// The device's photo library: the pictures and videos of the user, each an asset with an id
// that the library alone resolves.
//
// What a photo library does:
//   - answers the asset of an "assets-library" URL (assets-library://asset/asset.JPG?id=ID&ext=JPG),
//     none when no asset has that id, or a failure (the library cannot be read at all);
//   - describes an asset: its size in bytes, its file name, its MIME type and its date;
//   - reads bytes of an asset at an offset, answering fewer at its end;
//   - lists every asset, newest first, or a part of that list;
//   - lets the user pick one asset with the system's chooser.
//
// An id is the library's own: callers never derive a location from it, and an id that the
// library did not hand out names nothing. What the library serves never leaves its folders
// (the Linux backend: no symbolic link out of them is followed).
//
// Threads: pickAsset is called on the main thread and answers there, later. Every other
// operation may be called from any thread at once, blocks while it works (it may read the
// whole library the first time) and must therefore not run on the main thread in a host with
// a page. Nothing throws.

#include "pelmora/json.h"
#include "pelmora/url.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct PhotoAsset {
  std::string id;        // stable while the item's content stays the same
  std::string fileName;  // the item's own file name ("IMG_0001.JPG")
  std::string mimeType;  // "image/jpeg"
  std::uint64_t size = 0;
  std::int64_t dateMilliseconds = 0;  // since 1970

  // The extension the URL names: the file name's, upper-cased ("JPG"); empty without one.
  std::string urlExtension() const;
  // assets-library://asset/asset.EXT?id=ID&ext=EXT
  std::string url() const;
};

// The id an assets-library URL asks for (its "id" query parameter), when it has one.
std::optional<std::string> photoAssetIdOfURL(const Url& url);

class PhotoLibrary {
 public:
  // One of: an asset, none (no such asset), or a failure with its description.
  struct Lookup {
    std::optional<PhotoAsset> asset;
    std::optional<std::string> failure;
  };
  // Bytes read, or a failure with its description.
  struct Read {
    std::optional<Bytes> bytes;
    std::optional<std::string> failure;
  };
  struct Listing {
    std::vector<PhotoAsset> assets;  // newest first; equal dates by file name
    std::optional<std::string> failure;
  };
  // The picked asset, none when the user cancelled, or a failure (for instance a file that is
  // no picture or video).
  using PickCompletion = std::function<void(Lookup picked)>;

  virtual ~PhotoLibrary() = default;

  virtual Lookup assetForURL(const Url& url) = 0;
  // Up to `length` bytes of `asset` from `offset`; empty at or past its end. Fails when the
  // item changed or went away since the asset was looked up.
  virtual Read readBytes(const PhotoAsset& asset, std::uint64_t offset, std::uint64_t length) = 0;
  virtual Listing allAssets() = 0;
  // The assets of allAssets from `offset`, at most `limit` of them (all without a limit).
  virtual Listing assets(std::size_t offset, std::optional<std::size_t> limit);
  virtual void pickAsset(PickCompletion completion) = 0;
};

}  // namespace pelmora
