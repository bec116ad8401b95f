#include "plugins/file/filesystem_url_access.h"

#include "host/app_document.h"
#include "plugins/file/filesystem_url.h"

namespace pelmora {

namespace {

bool isAppPage(const Url& url, const std::string& packagePath, const std::optional<Url>& devServer) {
  if (url.scheme() == PLMFilesystemURL::kScheme) return url.host() == std::optional<std::string>("localhost");
  if (devServer && isDevServerDocument(url, *devServer)) return true;
  if (!url.isFileURL() || packagePath.empty()) return false;
  const std::string path = url.path();
  return path.size() > packagePath.size() && path.starts_with(packagePath) && path[packagePath.size()] == '/' &&
         path.find("/../") == std::string::npos;
}

}  // namespace

FilesystemURLAccess filesystemURLAccess(const URLSchemeRequest& request, const std::string& packagePath,
                                        const std::optional<Url>& devServer) {
  const FilesystemURLAccess refused{false, std::nullopt};
  if (request.mainDocumentURL && !isAppPage(*request.mainDocumentURL, packagePath, devServer)) return refused;
  if (std::optional<std::string> referer = request.header("Referer")) {
    std::optional<Url> from = Url::parse(*referer);
    if (!from || !isAppPage(*from, packagePath, devServer)) return refused;
  }
  std::optional<std::string> origin = request.header("Origin");
  if (!origin) return {true, std::nullopt};
  // The app's file pages send "file://" (the web view lets file pages read file URLs). "null"
  // is an opaque origin: a sandboxed frame, a data: or srcdoc document inside the app's page,
  // whose requests otherwise look like the page's own (same main document, no Referer).
  // A file page's fetch() passes WebKit's check only with "*" ("file://" is not taken); the
  // refusals around it are what keep other origins out.
  if (*origin == "file://") return {true, std::string("*")};
  if (*origin == "plmfile://localhost") return {true, origin};
  if (devServer && *origin == webOriginText(*devServer)) return {true, origin};
  return refused;
}

}  // namespace pelmora
