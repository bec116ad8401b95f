#pragma once
// A photo library in memory: assets with their bytes, a switch that makes every lookup fail
// (as a library the user denied access to), and a scripted answer for the chooser.

#include "platform/photo_library.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace pelmora::testing {

class FakePhotoLibrary final : public PhotoLibrary {
 public:
  // Adds an asset with `content`; its id is "ID" + the count so far.
  PhotoAsset add(const std::string& fileName, const std::string& mimeType, const std::string& content,
                 std::int64_t dateMilliseconds = 0) {
    std::lock_guard guard(lock_);
    PhotoAsset asset{"ID" + std::to_string(assets_.size() + 1), fileName, mimeType, content.size(), dateMilliseconds};
    assets_.emplace_back(asset, Bytes(std::vector<std::uint8_t>(content.begin(), content.end())));
    return asset;
  }
  // Every operation fails with `failure` from now on (none: works again).
  void setFailure(std::optional<std::string> failure) {
    std::lock_guard guard(lock_);
    failure_ = std::move(failure);
  }
  // What the chooser answers next.
  void setPicked(Lookup picked) { picked_ = std::move(picked); }

  Lookup assetForURL(const Url& url) override {
    std::lock_guard guard(lock_);
    ++lookups;
    if (failure_) return Lookup{std::nullopt, failure_};
    const std::optional<std::string> id = photoAssetIdOfURL(url);
    for (const auto& [asset, bytes] : assets_) {
      if (id && asset.id == *id) return Lookup{asset, std::nullopt};
    }
    return Lookup{};
  }
  Read readBytes(const PhotoAsset& asset, std::uint64_t offset, std::uint64_t length) override {
    std::lock_guard guard(lock_);
    if (failure_) return Read{std::nullopt, failure_};
    for (const auto& [known, bytes] : assets_) {
      if (known.id != asset.id) continue;
      if (offset >= bytes.size()) return Read{Bytes{}, std::nullopt};
      const std::size_t count = std::min<std::uint64_t>(length, bytes.size() - offset);
      return Read{Bytes(std::vector<std::uint8_t>(bytes.begin() + offset, bytes.begin() + offset + count)), std::nullopt};
    }
    return Read{std::nullopt, "no such asset"};
  }
  Listing allAssets() override {
    std::lock_guard guard(lock_);
    Listing listing;
    if (failure_) {
      listing.failure = failure_;
      return listing;
    }
    for (const auto& [asset, bytes] : assets_) listing.assets.push_back(asset);
    std::stable_sort(listing.assets.begin(), listing.assets.end(),
                     [](const PhotoAsset& a, const PhotoAsset& b) { return a.dateMilliseconds > b.dateMilliseconds; });
    return listing;
  }
  void pickAsset(PickCompletion completion) override {
    ++picks;
    completion(picked_);
  }

  int lookups = 0;
  int picks = 0;

 private:
  std::mutex lock_;
  std::vector<std::pair<PhotoAsset, Bytes>> assets_;
  std::optional<std::string> failure_;
  Lookup picked_;
};

}  // namespace pelmora::testing
