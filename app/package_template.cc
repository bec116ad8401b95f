#include "package_template.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace pelmora {

namespace {

std::string identifierFor(const std::filesystem::path& directory) {
  std::string name;
  for (char c : directory.filename().string()) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    else if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
  }
  return "org.pelmora." + (name.empty() ? std::string("app") : name);
}

bool writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return static_cast<bool>(file);
}

}  // namespace

std::string createAppPackage(const std::string& directory, const std::string& pageLibraryPath) {
  namespace fs = std::filesystem;
  const fs::path root = fs::absolute(directory);
  std::error_code error;
  if (fs::exists(root / "config.xml", error)) return fmt::format("{} already holds an app package", root.string());
  fs::create_directories(root / "www", error);
  if (error) return fmt::format("cannot create {}: {}", root.string(), error.message());
  const std::string identifier = identifierFor(root);
  const std::string name = root.filename().string();

  const std::string config = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<widget id="{0}" version="1.0.0">
  <name>{1}</name>
  <content src="index.html"/>
  <preference name="DisallowOverscroll" value="true"/>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="PLMIntentAndNavigationFilter"/>
    <param name="onload" value="true"/>
  </feature>
  <allow-intent href="https://*/*"/>
  <allow-intent href="mailto:*"/>
</widget>
)", identifier, name);

  const std::string plist = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>{0}</string>
  <key>CFBundleShortVersionString</key><string>1.0.0</string>
  <key>UISupportedInterfaceOrientations</key>
  <array><string>UIInterfaceOrientationPortrait</string></array>
</dict>
</plist>
)", identifier);

  const std::string page = fmt::format(R"(<!DOCTYPE html>
<html>
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{0}</title>
  <script src="pelmora.js"></script>
</head>
<body>
  <h1>{0}</h1>
  <p id="status">Waiting for the bridge…</p>
  <script>
    document.addEventListener('deviceready', () => {{
      document.getElementById('status').textContent = 'Device ready.';
    }});
  </script>
</body>
</html>
)", name);

  if (!writeFile(root / "config.xml", config) || !writeFile(root / "Info.plist", plist) ||
      !writeFile(root / "www" / "index.html", page)) {
    return fmt::format("cannot write the package files into {}", root.string());
  }
  fs::copy_file(pageLibraryPath, root / "www" / "pelmora.js", fs::copy_options::overwrite_existing, error);
  if (error) return fmt::format("cannot copy the page library {}: {}", pageLibraryPath, error.message());
  return {};
}

}  // namespace pelmora
