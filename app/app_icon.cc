/*
 * Tells PNG and SVG icon files apart by their content and says where in an icon theme each
 * belongs. readAppIcons reads the files config.xml names and passes their bytes through
 * identifyIcon, collecting a problem line for those it has to drop. Bundling then asks hicolorPath
 * for a theme path, while windowIconImages takes the bytes without that step, so a PNG of a size
 * the theme lacks still serves the window.
 */
#include "app_icon.h"

#include "package_files.h"
#include "base/log.h"
#include "config/app_description.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

namespace pelmora {

namespace {

constexpr std::array<int, 13> kThemeSizes = {16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// Needs four bytes from `at` on. The cast to unsigned char stops a byte such as 0x80 from being
// sign-extended, so 00 00 00 80 gives 128; a value beyond int gives 0, which identifyIcon refuses.
int bigEndian32(const std::string& bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at + i])); };
  const unsigned value = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  return value > 0x7fffffffu ? 0 : static_cast<int>(value);
}

bool looksLikeSvg(const std::string& bytes) {
  // The root element is <svg>, after an XML declaration, comments or a doctype.
  const std::size_t root = bytes.find("<svg");
  if (root == std::string::npos || root > 4096) return false;
  // The next character rules out longer element names that begin with "svg"; content that ends
  // right after the name fails too.
  const char after = root + 4 < bytes.size() ? bytes[root + 4] : '\0';
  return after == ' ' || after == '>' || after == '\n' || after == '\t' || after == '\r' || after == '/';
}

}  // namespace

std::optional<AppIcon> identifyIcon(const std::string& src, const std::string& bytes) {
  static const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
  AppIcon icon;
  icon.src = src;
  icon.bytes = bytes;
  // A PNG has 8 signature bytes, a 4-byte chunk length and "IHDR" at 12, then the width at 16 and
  // the height at 20, hence the 24 bytes.
  if (bytes.size() >= 24 && bytes.compare(0, 8, kPngSignature) == 0 && bytes.compare(12, 4, "IHDR") == 0) {
    icon.kind = AppIcon::Kind::Png;
    icon.width = bigEndian32(bytes, 16);
    icon.height = bigEndian32(bytes, 20);
    if (icon.width == 0 || icon.height == 0) return std::nullopt;
    return icon;
  }
  if (looksLikeSvg(bytes)) {
    icon.kind = AppIcon::Kind::Svg;
    return icon;
  }
  return std::nullopt;
}

std::optional<std::string> hicolorPath(const AppIcon& icon, const std::string& appId, std::string& problem) {
  // An SVG has width 0, so it must return before the size check.
  if (icon.kind == AppIcon::Kind::Svg) return fmt::format("hicolor/scalable/apps/{}.svg", appId);
  bool known = false;
  for (int size : kThemeSizes) known = known || size == icon.width;
  if (icon.width != icon.height || !known) {
    problem = fmt::format("the icon {} is {}x{} pixels; the icon theme takes square PNGs of {} pixels, or an SVG",
                          icon.src, icon.width, icon.height, fmt::join(kThemeSizes, ", "));
    return std::nullopt;
  }
  return fmt::format("hicolor/{0}x{0}/apps/{1}.png", icon.width, appId);
}

AppIcons readAppIcons(const std::filesystem::path& root, const std::vector<std::string>& sources) {
  AppIcons result;
  for (const std::string& src : sources) {
    PackageFileRead read = readPackageFile(root, src, kMaxIconBytes);
    if (!read.problem.empty()) {
      result.problems.push_back(fmt::format("config.xml's icon: {}", read.problem));
      continue;
    }
    auto icon = identifyIcon(src, read.bytes);
    if (!icon) {
      result.problems.push_back(fmt::format("config.xml's icon {} is neither a PNG nor an SVG file", src));
      continue;
    }
    result.icons.push_back(std::move(*icon));
  }
  return result;
}

std::vector<std::string> windowIconImages(const std::filesystem::path& root) {
  std::vector<std::string> images;
  auto description = readAppDescription((root / "config.xml").string());
  if (!description || description->icons.empty()) return images;
  AppIcons read = readAppIcons(root, description->icons);
  for (const std::string& problem : read.problems) logf("ERROR: {}", problem);
  for (AppIcon& icon : read.icons) images.push_back(std::move(icon.bytes));
  return images;
}

}  // namespace pelmora
