#include "bundle_texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace pelmora {

namespace {

std::string replaceAll(std::string text, const std::string& placeholder, const std::string& value) {
  // The search goes on behind the inserted value. shellQuoted depends on this: its replacement for
  // a quote contains quotes itself, and searching from `at` again would not end.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::string markup(const std::string& text) {
  // One pass over the input, so the "&" of an inserted entity is not escaped again. An apostrophe
  // may stay, as the attributes written here stand in double quotes.
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A desktop entry string value: backslashes and control characters escaped.
std::string desktopValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\t') escaped += "\\t";
    else if (c == '\r') escaped += "\\r";
    else escaped += c;
  }
  return escaped;
}

// One argument of a desktop entry's Exec line: as it is when it holds only safe characters,
// else double-quoted with ", `, $ and \ escaped; "%" is doubled either way.
std::string execArgument(const std::string& argument) {
  // "%" counts as plain since doubling it is enough: /a%b becomes /a%%b without quotes, while a
  // space is not in the set and brings the quotes on.
  const bool plain = std::all_of(argument.begin(), argument.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '=' || c == '%';
  });
  std::string quoted = plain ? "" : "\"";
  for (char c : argument) {
    // An Exec value is unescaped twice, first as a desktop entry string and then as a quoted
    // argument. So a$b is written "a\\$b": the first pass leaves one backslash, and the second
    // uses it up to keep the dollar sign literal.
    if (c == '%') quoted += "%%";
    else if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += std::string("\\\\") + c;
    else quoted += c;
  }
  if (!plain) quoted += '"';
  return quoted;
}

// Inside single quotes the shell expands nothing, but a quote cannot be escaped there. It closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) { return "'" + replaceAll(text, "'", "'\\''") + "'"; }

// Lines of at most `width` characters, broken at spaces.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word;
  std::string line;
  // Reading with >> takes any run of spaces or line breaks as one gap, so a returned line holds no
  // line break; debianControl needs that, as it puts a space before each line. A word longer than
  // `width` stays whole on its own line.
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// "Name <email>" of the author, else the app's name.
std::string maintainerOf(const AppPackageFacts& facts) {
  if (!facts.author || facts.author->name.empty()) return facts.name;
  return facts.author->email.empty() ? facts.author->name : facts.author->name + " <" + facts.author->email + ">";
}

bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return startsWith(line, prefix); });
}

}  // namespace

std::string appSummary(const AppPackageFacts& facts) {
  if (facts.description.empty()) return facts.name;
  std::string sentence = facts.description.front();
  // Cuts after the first sentence, keeping its mark: in "Take notes. Share them." the match is at
  // 10, so 11 characters stay, and the full stop goes below. Each later search works on the
  // shortened text, so the earliest end wins whatever its mark.
  for (const char* end : {". ", "! ", "? "}) {
    const std::size_t at = sentence.find(end);
    if (at != std::string::npos) sentence = sentence.substr(0, at + 1);
  }
  if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
  constexpr std::size_t kMaxSummary = 90;
  // The space is sought from index 87 backwards, so at most 87 bytes stay and the dots bring the
  // result to 90 at most.
  if (sentence.size() > kMaxSummary) {
    const std::size_t space = sentence.rfind(' ', kMaxSummary - 3);
    sentence = sentence.substr(0, space == std::string::npos ? kMaxSummary - 3 : space) + "...";
  }
  return sentence.empty() ? facts.name : sentence;
}

// Goes through the template line by line, dropping blank lines and comments and filling the
// placeholders, then adds the keys the template lacks. `appPath` is the installed folder: under
// /usr/share for Debian, under /app/share for Flatpak.
std::string desktopEntry(const std::string& templateText, const AppPackageFacts& facts, const std::string& appPath) {
  std::vector<std::string> lines;
  std::istringstream input(templateText);
  std::string line;
  std::string handlers;
  // Schemes "notes" and "memo" give x-scheme-handler/notes;x-scheme-handler/memo; in place of the
  // template's single entry. With no scheme this stays empty, and the MimeType line is dropped
  // below.
  for (const std::string& scheme : facts.urlSchemes) handlers += "x-scheme-handler/" + scheme + ";";
  while (std::getline(input, line)) {
    if (line.empty() || line.front() == '#') continue;
    if (startsWith(line, "MimeType=")) {
      if (handlers.empty()) continue;
      line = replaceAll(line, "x-scheme-handler/@SCHEME@;", handlers);
    }
    if (startsWith(line, "Icon=")) {
      if (!facts.hasIcon) continue;
      line = "Icon=" + facts.appId;
    }
    line = replaceAll(line, "@APP_ID@", facts.appId);
    line = replaceAll(line, "@APP_NAME@", desktopValue(facts.name));
    line = replaceAll(line, "@APP_PATH@", execArgument(appPath));
    lines.push_back(line);
  }
  // Added after the line that starts with `after` (at the end without one) when the template lacks them.
  auto add = [&](const std::string& key, const std::string& entry, const std::string& after) {
    // A key the template already has is left alone, so the template's own line wins. When no line
    // starts with `after`, find_if gives the end and the entry goes last.
    if (hasLineStarting(lines, key)) return;
    auto at = after.empty() ? lines.end()
                            : std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return startsWith(l, after); });
    lines.insert(at == lines.end() ? at : at + 1, entry);
  };
  // Entries added here miss the placeholder pass above, so their values must be final and already
  // escaped.
  add("Comment=", "Comment=" + desktopValue(appSummary(facts)), "Name=");
  if (facts.hasIcon) add("Icon=", "Icon=" + facts.appId, "Exec=");
  add("X-Purism-FormFactor=", "X-Purism-FormFactor=Workstation;Mobile;", "");
  std::string text;
  for (const std::string& entry : lines) text += entry + "\n";
  return text;
}

std::string appstreamMetainfo(const AppPackageFacts& facts, const std::string& releaseDate) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<component type=\"desktop-application\">\n";
  xml += fmt::format("  <id>{}</id>\n", markup(facts.appId));
  // The metainfo is made by the tool, from what config.xml says: it carries no rights of its own.
  xml += "  <metadata_license>CC0-1.0</metadata_license>\n";
  xml += fmt::format("  <project_license>{}</project_license>\n", markup(facts.license.value_or("LicenseRef-proprietary")));
  xml += fmt::format("  <name>{}</name>\n", markup(facts.name));
  xml += fmt::format("  <summary>{}</summary>\n", markup(appSummary(facts)));
  xml += "  <description>\n";
  // Without a description the app's name and a full stop serve as the paragraph, such as "Notes.",
  // because appSummary falls back to the name.
  const std::vector<std::string> paragraphs =
      facts.description.empty() ? std::vector<std::string>{appSummary(facts) + "."} : facts.description;
  for (const std::string& paragraph : paragraphs) xml += fmt::format("    <p>{}</p>\n", markup(paragraph));
  xml += "  </description>\n";
  if (facts.author && !facts.author->name.empty()) {
    xml += fmt::format("  <developer_name>{}</developer_name>\n", markup(facts.author->name));
  }
  if (facts.author && (startsWith(facts.author->url, "https://") || startsWith(facts.author->url, "http://"))) {
    xml += fmt::format("  <url type=\"homepage\">{}</url>\n", markup(facts.author->url));
  }
  xml += fmt::format("  <launchable type=\"desktop-id\">{}.desktop</launchable>\n", markup(facts.appId));
  if (!facts.urlSchemes.empty()) {
    xml += "  <provides>\n";
    for (const std::string& scheme : facts.urlSchemes) {
      xml += fmt::format("    <mediatype>x-scheme-handler/{}</mediatype>\n", markup(scheme));
    }
    xml += "  </provides>\n";
  }
  xml += "  <content_rating type=\"oars-1.1\"/>\n";
  xml += "  <releases>\n";
  xml += fmt::format("    <release version=\"{}\" date=\"{}\"/>\n", markup(facts.version), markup(releaseDate));
  xml += "  </releases>\n";
  xml += "</component>\n";
  return xml;
}

// Debian package names hold lower-case letters, digits, "+", "-" and ".", so My_Notes in an id
// turns into my-notes. bundleDeb names the .deb file and the doc folder through this function too,
// which keeps them in step with the control file.
std::string debianPackageName(const std::string& appId) {
  std::string name;
  for (char c : appId) name += c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name;
}

// "1.0~beta1" passes; "v1.0" fails for its first letter and "1:2.0" for the colon, so a version
// carries no epoch. Slashes and line breaks are excluded as well, which matters because the
// version goes into a file name and a control field.
bool isDebianVersion(const std::string& version) {
  if (version.empty() || version.size() > 128 || !(version[0] >= '0' && version[0] <= '9')) return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
           c == '~' || c == '-';
  });
}

std::string debianControl(const AppPackageFacts& facts, const std::string& architecture, std::uintmax_t installedKiB,
                          const std::string& runtimeVersion) {
  const std::string maintainer = maintainerOf(facts);
  const std::string major = runtimeVersion.substr(0, runtimeVersion.find('.'));
  int nextMajor = 1;
  // Keeps the dependency within the runtime's major version: 1.4.2 gives major "1", so the range
  // runs from 1.4.2 to below 2. Text that stoi cannot read leaves nextMajor at 1.
  try {
    nextMajor = std::stoi(major) + 1;
  } catch (const std::exception&) {
  }
  std::string control;
  control += "Package: " + debianPackageName(facts.appId) + "\n";
  control += "Version: " + facts.version + "\n";
  control += "Architecture: " + architecture + "\n";
  control += "Maintainer: " + maintainer + "\n";
  control += fmt::format("Installed-Size: {}\n", installedKiB);
  control += fmt::format("Depends: pelmora (>= {}), pelmora (<< {})\n", runtimeVersion, nextMajor);
  control += "Section: misc\n";
  control += "Priority: optional\n";
  if (facts.author && (startsWith(facts.author->url, "https://") || startsWith(facts.author->url, "http://"))) {
    control += "Homepage: " + facts.author->url + "\n";
  }
  control += "Description: " + appSummary(facts) + "\n";
  bool first = true;
  for (const std::string& paragraph : facts.description) {
    // In a control file, the lines that continue a field begin with a space, and " ." stands for a
    // blank line, put here between paragraphs. Wrapping at 78 leaves room for that space, making
    // lines of up to 79 unless a single word is longer.
    if (!first) control += " .\n";
    first = false;
    for (const std::string& line : wrapped(paragraph, 78)) control += " " + line + "\n";
  }
  return control;
}

std::string debianCopyright(const AppPackageFacts& facts, const std::string& year) {
  std::string text = facts.name + "\n\n";
  text += "Copyright " + year + " " + (facts.author && !facts.author->name.empty() ? facts.author->name : facts.name) + ".\n\n";
  text += facts.license ? "License: " + *facts.license + " (as config.xml's <license> names it).\n"
                        : std::string("All rights reserved: config.xml names no licence.\n");
  return text;
}

std::string debianChangelog(const AppPackageFacts& facts, const std::string& rfc2822Date) {
  // Debian's tools read a changelog by its spacing: two spaces before the asterisk, one before the
  // dashes, and two between the maintainer and the date.
  return fmt::format("{} ({}) unstable; urgency=medium\n\n  * Version {} of {}, packaged with pelmora bundle.\n\n -- {}  {}\n",
                     debianPackageName(facts.appId), facts.version, facts.version, facts.name, maintainerOf(facts),
                     rfc2822Date);
}

std::vector<std::string> flatpakPermissions(const AppPackageFacts& facts) {
  std::vector<std::string> permissions = {"--share=ipc", "--socket=wayland", "--socket=fallback-x11", "--device=dri"};
  // Compares class names exactly, so a plugin class that gets another name must be changed here
  // too, or the app loses the permission that goes with it.
  auto mapped = [&](const char* className) {
    return std::find(facts.serviceClasses.begin(), facts.serviceClasses.end(), className) != facts.serviceClasses.end();
  };
  // Skips a permission already listed, so rules may overlap without doubling one.
  auto add = [&](const std::string& permission) {
    if (std::find(permissions.begin(), permissions.end(), permission) == permissions.end()) permissions.push_back(permission);
  };
  // Files, the device's properties, opening URLs (the open URI portal), picking photos (the
  // file chooser portal) and the camera (the camera portal) need no permission of their own.
  if (mapped("PLMFileTransfer") || facts.remotePages) add("--share=network");
  if (mapped("PLMPhotos")) {
    add("--filesystem=xdg-pictures:ro");
    add("--filesystem=xdg-videos:ro");
  }
  if (mapped("PLMBarcodeScanner")) add("--socket=pulseaudio");  // the scanner's confirmation sound
  if (mapped("PLMConnection")) {
    // The network monitor portal tells whether there is a connection; the kind of link comes
    // from NetworkManager and ModemManager.
    add("--system-talk-name=org.freedesktop.NetworkManager");
    add("--system-talk-name=org.freedesktop.ModemManager1");
  }
  return permissions;
}

nlohmann::ordered_json flatpakManifest(const AppPackageFacts& facts, const FlatpakManifestPaths& paths) {
  using Manifest = nlohmann::ordered_json;
  // The json library takes a brace list of pairs that start with a string as an object.
  // Manifest::array keeps the outer list an array, which "sources" has to be even with one entry.
  auto git = [](const char* url, const char* tag) { return Manifest::array({{{"type", "git"}, {"url", url}, {"tag", tag}}}); };
  auto cmake = [&](const char* name, std::vector<std::string> options, const char* url, const char* tag) {
    return Manifest{{"name", name}, {"buildsystem", "cmake-ninja"}, {"config-opts", options}, {"sources", git(url, tag)}};
  };
  // The versions Pelmora is built and tested with (Debian 12's).
  Manifest modules = Manifest::array();
  // flatpak-builder builds modules in list order, so the libraries must come before pelmora, and
  // pelmora before the app.
  modules.push_back(cmake("nlohmann-json", {"-DJSON_BuildTests=OFF"}, "https://github.com/nlohmann/json.git", "v3.11.2"));
  modules.push_back(cmake("simdjson", {"-DSIMDJSON_DEVELOPER_MODE=OFF", "-DBUILD_SHARED_LIBS=ON"},
                          "https://github.com/simdjson/simdjson.git", "v3.0.1"));
  modules.push_back(cmake("fmt", {"-DFMT_TEST=OFF", "-DFMT_DOC=OFF", "-DBUILD_SHARED_LIBS=ON"},
                          "https://github.com/fmtlib/fmt.git", "9.1.0"));
  // The "simple" build system runs just the given commands, so the /app prefix has to be spelled
  // out in them.
  modules.push_back(Manifest{{"name", "re2"},
                             {"buildsystem", "simple"},
                             {"build-commands", {"make -j$FLATPAK_BUILDER_N_JOBS prefix=/app", "make install prefix=/app"}},
                             {"sources", git("https://github.com/google/re2.git", "2022-06-01")}});
  modules.push_back(cmake("uriparser",
                          {"-DURIPARSER_BUILD_TESTS=OFF", "-DURIPARSER_BUILD_DOCS=OFF", "-DURIPARSER_BUILD_TOOLS=OFF"},
                          "https://github.com/uriparser/uriparser.git", "uriparser-0.9.7"));
  modules.push_back(Manifest{{"name", "libplist"},
                             {"buildsystem", "autotools"},
                             {"config-opts", {"--without-cython"}},
                             {"sources", git("https://github.com/libimobiledevice/libplist.git", "2.2.0")}});
  modules.push_back(Manifest{{"name", "minizip"},
                             {"buildsystem", "simple"},
                             {"subdir", "contrib/minizip"},
                             {"build-commands",
                              {"autoreconf -fi", "./configure --prefix=/app", "make -j$FLATPAK_BUILDER_N_JOBS", "make install"}},
                             {"sources", git("https://github.com/madler/zlib.git", "v1.2.13")}});
  modules.push_back(cmake("zxing-cpp", {"-DBUILD_EXAMPLES=OFF", "-DBUILD_BLACKBOX_TESTS=OFF", "-DBUILD_UNIT_TESTS=OFF"},
                          "https://github.com/zxing-cpp/zxing-cpp.git", "v1.4.0"));
  modules.push_back(Manifest{
      {"name", "pelmora"},
      {"buildsystem", "cmake-ninja"},
      {"config-opts", {"-DCMAKE_BUILD_TYPE=Release", "-DPELMORA_TESTS=OFF", "-DPELMORA_BENCH=OFF"}},
      {"sources",
       Manifest::array({{{"type", "dir"},
                         {"path", paths.pelmoraSource},
                         {"skip", {".git", "build", "build-asan", "build-tsan", "tests/typescript/node_modules"}}}})}});

  // Has to be the path bundleFlatpak passes to desktopEntry, as the copied files, the launcher
  // script and the desktop entry must agree on it.
  const std::string home = "/app/share/" + facts.appId;
  // The commands use the fixed names package, app.desktop, app.metainfo.xml and pelmora-app, which
  // the sources below assign; change both together. "package/." copies the folder's content, not
  // the folder itself.
  std::vector<std::string> commands = {
      "mkdir -p " + shellQuoted(home),
      "cp -R package/. " + shellQuoted(home + "/"),
      "install -Dm644 app.desktop " + shellQuoted("/app/share/applications/" + facts.appId + ".desktop"),
      "install -Dm644 app.metainfo.xml " + shellQuoted("/app/share/metainfo/" + facts.appId + ".metainfo.xml"),
  };
  for (const auto& [src, themePath] : paths.icons) {
    commands.push_back("install -Dm644 " + shellQuoted("package/" + src) + " " + shellQuoted("/app/share/icons/" + themePath));
  }
  commands.push_back("install -Dm755 pelmora-app /app/bin/pelmora-app");
  // The script source becomes the launcher: exec puts pelmora in the shell's place, and "$@"
  // passes on arguments such as a URL to open.
  modules.push_back(Manifest{
      {"name", "app"},
      {"buildsystem", "simple"},
      {"build-commands", commands},
      {"sources",
       Manifest::array({{{"type", "dir"}, {"path", paths.packageFolder}, {"dest", "package"}},
                        {{"type", "file"}, {"path", paths.desktopFile}, {"dest-filename", "app.desktop"}},
                        {{"type", "file"}, {"path", paths.metainfoFile}, {"dest-filename", "app.metainfo.xml"}},
                        {{"type", "script"},
                         {"dest-filename", "pelmora-app"},
                         {"commands", {"exec pelmora run " + shellQuoted(home) + " \"$@\""}}}})}});

  // "command" has to match the script installed into /app/bin. ordered_json writes the keys in the
  // order given here, and "cleanup" drops headers, static libraries and other files the finished
  // app does not need.
  return Manifest{{"id", facts.appId},
                  {"runtime", "org.gnome.Platform"},
                  {"runtime-version", "47"},
                  {"sdk", "org.gnome.Sdk"},
                  {"command", "pelmora-app"},
                  {"finish-args", flatpakPermissions(facts)},
                  {"cleanup", {"/include", "/lib/pkgconfig", "/lib/cmake", "/share/pkgconfig", "*.a", "*.la",
                               "/share/pelmora/templates", "/share/pelmora/examples"}},
                  {"modules", modules}};
}

}  // namespace pelmora
