// The Linux photo library against FIFOs put where pictures were: neither a read nor a walk may
// ever wait on one.

#include "platform/linux/photos/photo_library_xdg.h"

#include "fakes/pictures_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::PicturesFolder;

const PhotoAsset* named(const PhotoLibrary::Listing& listing, const std::string& fileName) {
  for (const PhotoAsset& asset : listing.assets) {
    if (asset.fileName == fileName) return &asset;
  }
  return nullptr;
}

// Once, a read of an asset whose file had become a FIFO blocked in open(2) for ever.
TEST(PhotoLibraryConfinement, AnAssetThatBecameAFifoFailsToReadAtOnce) {
  PicturesFolder folder;
  XdgPhotoLibrary library({folder.pictures.string()});
  const PhotoLibrary::Listing listing = library.allAssets();
  const PhotoAsset* beach = named(listing, "beach.jpg");
  ASSERT_NE(beach, nullptr);
  const PhotoAsset asset = *beach;
  fs::remove(folder.pictures / "beach.jpg");
  ASSERT_EQ(::mkfifo((folder.pictures / "beach.jpg").c_str(), 0600), 0);
  const PhotoLibrary::Read read = library.readBytes(asset, 0, asset.size);
  EXPECT_FALSE(read.bytes);
  EXPECT_TRUE(read.failure);
  EXPECT_FALSE(library.assetForURL(*Url::parse(asset.url())).asset);
}

// A thread swaps a picture and a FIFO at one name while the library walks: every walk ends
// (before the walk opened files without blocking, one of some thousand walks hung).
TEST(PhotoLibraryConfinement, APictureSwappedForAFifoNeverHoldsTheWalk) {
  PicturesFolder folder;
  XdgPhotoLibrary library({folder.pictures.string()});
  const fs::path name = folder.pictures / "swap.jpg";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ignored;
    int round = 0;
    while (!stop.load()) {
      // A fresh picture each time, so that the walk hashes it (opens it) again.
      PicturesFolder::write(folder.pictures / ".swap-regular", PicturesFolder::kJpeg + std::to_string(++round));
      fs::rename(folder.pictures / ".swap-regular", name, ignored);
      ::mkfifo((folder.pictures / ".swap-fifo").c_str(), 0600);
      fs::rename(folder.pictures / ".swap-fifo", name, ignored);
    }
  });
  for (int i = 0; i < 3000; ++i) EXPECT_FALSE(library.allAssets().failure);
  stop = true;
  swapper.join();
}

}  // namespace
}  // namespace pelmora
