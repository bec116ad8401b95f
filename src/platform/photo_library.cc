/*
 * Turns an asset into an assets-library URL and gets the id back out of one. It also cuts a part
 * out of the full list that allAssets reads, so paging saves no library work.
 */
#include "platform/photo_library.h"

#include <algorithm>
#include <cctype>

namespace pelmora {

std::string PhotoAsset::urlExtension() const {
  const std::size_t dot = fileName.rfind('.');
  // A leading or trailing dot gives no extension: ".jpg" and "IMG." answer empty, "a.tar.gz"
  // answers "GZ".
  if (dot == std::string::npos || dot == 0 || dot + 1 == fileName.size()) return {};
  std::string extension = fileName.substr(dot + 1);
  for (char& c : extension) {
    // Only plain letters and digits reach the URL; anything else in a file name's extension
    // is not one.
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return extension;
}

std::string PhotoAsset::url() const {
  const std::string extension = urlExtension();
  return "assets-library://asset/asset." + extension + "?id=" + id + "&ext=" + extension;
}

PhotoLibrary::Listing PhotoLibrary::assets(std::size_t offset, std::optional<std::size_t> limit) {
  Listing listing = allAssets();
  if (listing.failure) return listing;
  std::vector<PhotoAsset>& all = listing.assets;
  // The clamp keeps the iterator inside the vector: offset 9 of 5 assets erases all 5.
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(offset, all.size())));
  // Without the size test, resize would pad a short list with blank assets.
  if (limit && all.size() > *limit) all.resize(*limit);
  return listing;
}

std::optional<std::string> photoAssetIdOfURL(const Url& url) {
  const std::optional<std::string> query = url.query();
  if (!query) return std::nullopt;
  std::size_t start = 0;
  while (start <= query->size()) {
    std::size_t end = query->find('&', start);
    if (end == std::string::npos) end = query->size();
    const std::string_view pair(query->data() + start, end - start);
    // The first "id=" wins, even when empty: "ext=JPG&id=7" gives "7" on the second turn.
    if (pair.starts_with("id=")) return std::string(pair.substr(3));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace pelmora
