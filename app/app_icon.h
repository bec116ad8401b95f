#pragma once
// The app's icons, named by config.xml's <icon src>: PNG or SVG files of the package. A PNG
// goes into the hicolor icon theme under its pixel size, which must be square and one of the
// theme's sizes; an SVG goes in as the scalable icon.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

struct AppIcon {
  enum class Kind { Png, Svg };
  std::string src;    // as config.xml names it
  Kind kind = Kind::Png;
  int width = 0;      // a PNG's pixels; 0 for an SVG
  int height = 0;
  std::string bytes;  // the file's content
};

// The largest icon file read.
inline constexpr std::size_t kMaxIconBytes = 4 * 1024 * 1024;

// What `bytes` are: a PNG (with its size from the header) or an SVG document; none otherwise.
std::optional<AppIcon> identifyIcon(const std::string& src, const std::string& bytes);

// Where the icon lies in an icon theme folder: "hicolor/128x128/apps/<appId>.png",
// "hicolor/scalable/apps/<appId>.svg"; none (with `problem` set) for a PNG the theme has no
// folder for.
std::optional<std::string> hicolorPath(const AppIcon& icon, const std::string& appId, std::string& problem);

struct AppIcons {
  std::vector<AppIcon> icons;
  std::vector<std::string> problems;  // one line for each icon left out
};

// Reads every icon config.xml names (`sources`) from the package at `root`. An icon that
// cannot be read, or is neither PNG nor SVG, is left out with a problem line.
AppIcons readAppIcons(const std::filesystem::path& root, const std::vector<std::string>& sources);

// The bytes of the icons the config.xml of the package at `root` names, for the window; the
// icons left out are logged.
std::vector<std::string> windowIconImages(const std::filesystem::path& root);

}  // namespace pelmora
