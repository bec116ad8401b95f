/*
 * Decides from a URL alone whether a document counts as the app's own, either as a file inside the
 * web folder or as a page with the dev server's origin. The origin checks share the helpers for
 * web schemes and default ports, so a port left out and one spelled out compare equal. Nothing
 * here touches the disk or the network.
 */
#include "host/app_document.h"

#include "base/text.h"

#include <fmt/format.h>

#include <filesystem>

namespace pelmora {

// Both paths are normalised as text and then compared as prefixes. With the folder "/app/www",
// "/app/www/../x.html" becomes "/app/x.html" and is refused.
bool isAppOwnDocument(const Url& document, const std::string& webFolderPath) {
  if (document.schemeLowercased() != std::optional<std::string>("file")) return false;
  if (auto host = document.host(); host && !host->empty() && lowercased(*host) != "localhost") return false;
  const std::filesystem::path folder = std::filesystem::path(webFolderPath).lexically_normal();
  if (!folder.is_absolute()) return false;
  std::string folderText = folder.string();
  // Normalising keeps a trailing slash, but the separator test below expects the folder without
  // one.
  if (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();
  // Decoded before the dot segments go: a web view reads "%2e%2e" as "..".
  const auto decoded = percentDecode(document.path());
  if (!decoded || decoded->find('\0') != std::string::npos) return false;
  const std::string path = std::filesystem::path(*decoded).lexically_normal().string();
  // The separator check keeps out sibling folders: "/app/www2/a.html" starts with "/app/www", but
  // its character at index 8 is "2". The size check refuses the folder itself.
  return path.size() > folderText.size() + 1 && path.starts_with(folderText) && path[folderText.size()] == '/';
}

namespace {

std::optional<int> defaultPort(const Url& url) {
  const auto scheme = url.schemeLowercased();
  if (scheme == std::optional<std::string>("http")) return 80;
  if (scheme == std::optional<std::string>("https")) return 443;
  return std::nullopt;
}

std::optional<int> effectivePort(const Url& url) {
  if (auto port = url.port()) return port;
  return defaultPort(url);
}

bool isWebScheme(const Url& url) {
  const auto scheme = url.schemeLowercased();
  return scheme == std::optional<std::string>("http") || scheme == std::optional<std::string>("https");
}

}  // namespace

std::string devServerURLProblem(const Url& url) {
  const std::string& text = url.absoluteString();
  if (!isWebScheme(url)) return fmt::format("--url needs the dev server's http:// or https:// address, not \"{}\"", text);
  const auto host = url.host();
  if (!host || host->empty()) return fmt::format("--url needs a host, not \"{}\"", text);
  if (url.user() || url.password()) return fmt::format("--url takes no user name or password: \"{}\"", text);
  const std::string name = lowercased(*host);
  if (name != "127.0.0.1" && name != "::1" && name != "localhost") {
    return fmt::format(
        "--url must name this machine (127.0.0.1, [::1] or localhost), not {}: the dev server's pages get the "
        "app's native services, so a server elsewhere is never trusted",
        url.percentEncodedHost().value_or(*host));
  }
  // A URL without a port passes, since the scheme's default then applies.
  if (auto port = url.port(); port && (*port < 1 || *port > 65535)) {
    return fmt::format("--url needs a port from 1 to 65535: \"{}\"", text);
  }
  return {};
}

bool isDevServerDocument(const Url& document, const Url& devServer) {
  if (!isWebScheme(document) || document.schemeLowercased() != devServer.schemeLowercased()) return false;
  const auto host = document.host();
  const auto serverHost = devServer.host();
  if (!host || !serverHost || lowercased(*host) != lowercased(*serverHost)) return false;
  return effectivePort(document) == effectivePort(devServer);
}

std::string webOriginText(const Url& url) {
  if (!isWebScheme(url) || !url.host()) return {};
  std::string origin = *url.schemeLowercased() + "://" + lowercased(url.percentEncodedHost().value_or(""));
  if (auto port = url.port(); port && port != defaultPort(url)) {
    origin += fmt::format(":{}", *port);
  }
  return origin;
}

}  // namespace pelmora
