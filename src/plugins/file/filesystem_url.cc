/*
 * Splits a URL into file system name and full path, once, at construction. Both factories and both
 * constructors end in parse(); unparsable text, or a foreign scheme or host, leaves name and path
 * unset.
 */
#include "plugins/file/filesystem_url.h"

#include <fmt/format.h>

namespace pelmora {

PLMFilesystemURL PLMFilesystemURL::fileSystemURLWithString(std::string_view text) { return PLMFilesystemURL(text); }

PLMFilesystemURL PLMFilesystemURL::fileSystemURLWithURL(const Url& url) { return PLMFilesystemURL(url); }

PLMFilesystemURL::PLMFilesystemURL(std::string_view text) {
  if (auto url = Url::parse(text)) parse(*url);
}

PLMFilesystemURL::PLMFilesystemURL(const Url& url) { parse(url); }

void PLMFilesystemURL::parse(const Url& url) {
  url_ = url;
  const std::optional<std::string> scheme = url.scheme();
  if (scheme == kScheme && url.percentEncodedHost() == kHost) {
    std::string path = url.path();
    // The first segment after the leading "/" names the file system.
    std::size_t start = path.find_first_not_of('/');
    if (path.starts_with('/') && start != std::string::npos) {
      const std::size_t end = path.find('/', start);
      fileSystemName_ = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    // The trailing slash goes before the query is appended, so "/persistent/docs/" with query "x"
    // gives "/docs?x", while "/persistent/" gives an empty full path.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (auto query = url.query()) path += "?" + *query;
    const std::size_t slash = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    fullPath_ = slash == std::string::npos ? std::string() : path.substr(slash);
  } else if (scheme == kAssetsLibraryScheme) {
    fileSystemName_ = std::string(kAssetsLibraryScheme);
    const std::string& text = url.absoluteString();
    fullPath_ = text.size() > 16 ? text.substr(16) : std::string();
  }
}

std::string PLMFilesystemURL::absoluteURL() const {
  return fmt::format("plmfile://localhost/{}{}", fileSystemName_.value_or(""), fullPath_.value_or(""));
}

}  // namespace pelmora
