#include "host/app_document.h"

#include "base/text.h"

#include <filesystem>

namespace pelmora {

bool isAppOwnDocument(const Url& document, const std::string& webFolderPath) {
  if (document.schemeLowercased() != std::optional<std::string>("file")) return false;
  if (auto host = document.host(); host && !host->empty() && lowercased(*host) != "localhost") return false;
  const std::filesystem::path folder = std::filesystem::path(webFolderPath).lexically_normal();
  if (!folder.is_absolute()) return false;
  std::string folderText = folder.string();
  if (folderText.size() > 1 && folderText.back() == '/') folderText.pop_back();
  // Decoded before the dot segments go: a web view reads "%2e%2e" as "..".
  const auto decoded = percentDecode(document.path());
  if (!decoded || decoded->find('\0') != std::string::npos) return false;
  const std::string path = std::filesystem::path(*decoded).lexically_normal().string();
  return path.size() > folderText.size() + 1 && path.starts_with(folderText) && path[folderText.size()] == '/';
}

}  // namespace pelmora
