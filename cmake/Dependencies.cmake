# Every dependency is a Debian package found with pkg-config (installed by scripts/setup).
pkg_check_modules(NLOHMANN_JSON REQUIRED IMPORTED_TARGET nlohmann_json)
# Reads command batches fast (src/base/json_reader.cc only); every value is still nlohmann_json.
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(FMT REQUIRED IMPORTED_TARGET fmt)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip zlib)
pkg_check_modules(ZXING REQUIRED IMPORTED_TARGET zxing)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)

add_library(pelmora_core_deps INTERFACE)
target_link_libraries(pelmora_core_deps INTERFACE
  PkgConfig::NLOHMANN_JSON PkgConfig::SIMDJSON PkgConfig::FMT PkgConfig::RE2 PkgConfig::URIPARSER PkgConfig::EXPAT
  PkgConfig::PLIST PkgConfig::MINIZIP PkgConfig::ZXING PkgConfig::TURBOJPEG)
add_library(pelmora::core_deps ALIAS pelmora_core_deps)

add_library(pelmora_linux_deps INTERFACE)
target_link_libraries(pelmora_linux_deps INTERFACE
  PkgConfig::GLIB PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::CURL PkgConfig::GSTREAMER PkgConfig::SQLITE)
add_library(pelmora::linux_deps ALIAS pelmora_linux_deps)
