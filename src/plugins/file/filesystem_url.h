#pragma once
// PLMFilesystemURL: a URL that names an item of one of the file service's file systems.
//
// Two forms are understood:
//   plmfile://localhost/<file system name><full path>   e.g. plmfile://localhost/persistent/docs/a.txt
//   assets-library://asset/asset.JPG?id=...&ext=JPG     the photo library's own form
// The scheme "plmfile" and the host "localhost" are compared exactly. The full path is the
// item's path inside its file system, percent-decoded, without a trailing "/", with "?" and
// the (still encoded) query appended when the URL has one; a URL that names only the file
// system has the full path "". Full paths are not normalised here: "." and ".." stay, and the
// file systems refuse paths that would leave their root.
//
// A value is made for every input; `fileSystemName()` tells whether it is a file-system URL.
// Values never change after construction and may be shared between threads.

#include "pelmora/url.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

class PLMFilesystemURL {
 public:
  static constexpr std::string_view kScheme = "plmfile";
  static constexpr std::string_view kHost = "localhost";
  static constexpr std::string_view kAssetsLibraryScheme = "assets-library";

  // fileSystemURLWithString: the text parsed as a URL (no URL when it does not parse), then
  // read as by fileSystemURLWithURL.
  static PLMFilesystemURL fileSystemURLWithString(std::string_view text);
  static PLMFilesystemURL fileSystemURLWithURL(const Url& url);

  // initWithString:, initWithURL:
  explicit PLMFilesystemURL(std::string_view text);
  explicit PLMFilesystemURL(const Url& url);

  const std::optional<Url>& url() const { return url_; }
  const std::optional<std::string>& fileSystemName() const { return fileSystemName_; }
  const std::optional<std::string>& fullPath() const { return fullPath_; }

  // "plmfile://localhost/" + file system name + full path, the full path as it is (decoded).
  std::string absoluteURL() const;

 private:
  PLMFilesystemURL() = default;
  void parse(const Url& url);

  std::optional<Url> url_;
  std::optional<std::string> fileSystemName_;
  std::optional<std::string> fullPath_;
};

}  // namespace pelmora
