/*
 * Builds a new app package by copying template trees and replacing placeholders in paths and
 * contents. createAppPackage checks the arguments and makes a staging folder; fillPackage prepares
 * the values, copies the app template, lays the plugin template over it if a plugin is wanted, and
 * adds the page library. Only a completely filled staging folder is renamed to its final place.
 * Problems travel up as text, where an empty string means success, and createAppPackage removes
 * the staging folder on failure.
 */
#include "package_template.h"

#include "host/built_in_services.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

namespace fs = std::filesystem;

// Keeps ASCII letters, lowered, and digits, and drops everything else: "My App-2" gives
// org.pelmora.myapp2. A name with nothing left, such as "---", gives org.pelmora.app.
std::string identifierFor(const fs::path& directory) {
  std::string name;
  for (char c : directory.filename().string()) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
    else if (c >= 'A' && c <= 'Z') name += static_cast<char>(c - 'A' + 'a');
  }
  return "org.pelmora." + (name.empty() ? std::string("app") : name);
}

// Builds a new string in one pass, so the ampersand of an inserted entity is not escaped again.
std::string escapedForMarkup(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string servicesComment() {
  std::string lines;
  for (const auto& service : shippedServices()) {
    if (!lines.empty()) lines += '\n';
    std::string what = service.pageApi.empty() ? "no page API: " + service.summary
                                               : service.pageApi + ": " + service.summary;
    if (service.builtIn) what += "; built in, needs no mapping";
    if (service.startsWithApp) what += "; needs onload";
    // The widths are minimums: a longer name is not cut but pushes the rest of its line to the
    // right.
    lines += fmt::format("      {:<26} {:<29} {}", service.featureName, service.className, what);
  }
  return lines;
}

// Applies the pairs in order, each over the whole text, so a value inserted by one pair is
// searched for the placeholders of later pairs. Within one pair the search resumes after the
// inserted value, so a value that contains its own placeholder does not loop. Placeholders must
// not be empty, since an empty one matches everywhere.
std::string replaceAll(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [placeholder, value] : values) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

bool readFile(const fs::path& path, std::string& content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  // For an empty file the insertion above sets failbit on text, not on file, so the result is an
  // empty string and still a success.
  content = text.str();
  return static_cast<bool>(file) || file.eof();
}

bool writeFile(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Closed before the state is tested, because buffered bytes may be written only now and an error
  // such as a full disk would show up here.
  file.close();
  return static_cast<bool>(file);
}

// Copies one template tree into `target`, filling in the placeholders.
std::string copyTemplate(const fs::path& source, const fs::path& target,
                         const std::vector<std::pair<std::string, std::string>>& plain,
                         const std::vector<std::pair<std::string, std::string>>& markup) {
  std::error_code error;
  if (!fs::is_directory(source, error)) return fmt::format("the template {} is missing", source.string());
  for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    const fs::path relative = fs::relative(it->path(), source, error);
    if (error) break;
    // Folder names are filled in as well as file names. With the plugin name Echo, a template file
    // @LIB@.cc becomes echo.cc. The plain values are used, as a path needs no markup escaping.
    const fs::path destination = target / replaceAll(relative.string(), plain);
    if (it->is_directory(error)) {
      // An existing folder is no error here, which lets the plugin tree be laid over folders the
      // app tree has already made.
      fs::create_directories(destination, error);
      if (error) return fmt::format("cannot create {}: {}", destination.string(), error.message());
      continue;
    }
    std::string content;
    if (!readFile(it->path(), content)) return fmt::format("cannot read the template {}", it->path().string());
    const std::string extension = it->path().extension().string();
    const bool isMarkup = extension == ".xml" || extension == ".html" || extension == ".plist";
    fs::create_directories(destination.parent_path(), error);
    if (error || !writeFile(destination, replaceAll(content, isMarkup ? markup : plain))) {
      return fmt::format("cannot write {}", destination.string());
    }
  }
  // Errors from opening the tree, stepping through it or computing a relative path end the loop
  // and are reported here.
  if (error) return fmt::format("cannot read the template {}: {}", source.string(), error.message());
  return {};
}

std::string fillPackage(const fs::path& staging, const fs::path& root, const std::optional<std::string>& pluginName,
                        const PackageTemplateSources& sources) {
  // Name and identifier come from root, not staging, whose temporary name must not get into the
  // package.
  const std::string name = root.filename().string();
  // @NAME@ stays last, and the plugin's pairs are put in front: the folder name is free text, and
  // a folder called "@ID@" must not have its name expanded by a later pair.
  std::vector<std::pair<std::string, std::string>> plain = {
      {"@ID@", identifierFor(root)}, {"@SERVICES@", servicesComment()}, {"@NAME@", name}};
  if (pluginName) {
    std::string lower;
    for (char c : *pluginName) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    plain.insert(plain.begin(), {{"@PLUGIN_CLASS@", *pluginName + "Plugin"}, {"@PLUGIN@", *pluginName}, {"@LIB@", lower}});
  }
  std::vector<std::pair<std::string, std::string>> markup = plain;
  for (auto& [placeholder, value] : markup) {
    if (placeholder == "@NAME@") value = escapedForMarkup(value);
  }
  if (auto problem = copyTemplate(sources.templates / "app", staging, plain, markup); !problem.empty()) return problem;
  if (pluginName) {
    // Written second into the same folder, so a plugin template file replaces the app template's
    // file at the same path.
    if (auto problem = copyTemplate(sources.templates / "plugin", staging, plain, markup); !problem.empty()) {
      return problem;
    }
  }
  std::error_code error;
  for (const char* file : {"pelmora.js", "pelmora.d.ts"}) {
    // copy_file makes no folders, so www/ must already have come from the templates. A template
    // file of the same name is overwritten.
    fs::copy_file(sources.pageLibrary / file, staging / "www" / file, fs::copy_options::overwrite_existing, error);
    if (error) return fmt::format("cannot copy the page library's {}: {}", (sources.pageLibrary / file).string(), error.message());
  }
  return {};
}

}  // namespace

// ASCII only, at most 64 characters: "Echo2" passes, while "2Echo", "my-plugin" and an empty name
// fail. The name goes into paths and markup unescaped, which relies on this rule.
bool isValidPluginName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string createAppPackage(const std::string& directory, const std::optional<std::string>& pluginName,
                             const PackageTemplateSources& sources) {
  std::error_code error;
  if (pluginName && !isValidPluginName(*pluginName)) {
    return fmt::format("the plugin name \"{}\" must be a letter followed by letters and digits", *pluginName);
  }
  const fs::path root = fs::absolute(directory, error).lexically_normal();
  // A path ending in a slash, "." or ".." has no last component after normalising, so there is no
  // name to give the app and it is refused.
  if (error || root.filename().empty()) return fmt::format("{} is not a folder name", directory);
  if (fs::exists(root, error)) {
    if (!fs::is_directory(root, error) || !fs::is_empty(root, error)) {
      return fmt::format("{} already exists and is not an empty folder", root.string());
    }
  }
  const fs::path parent = root.parent_path();
  if (!fs::is_directory(parent, error)) return fmt::format("the folder {} does not exist", parent.string());

  fs::path staging;
  for (int attempt = 0; attempt < 100 && staging.empty(); ++attempt) {
    // Made beside the target so that the rename stays within one folder. For demo and process 4321
    // the first try is ".demo.creating-4321-0".
    const fs::path candidate = parent / fmt::format(".{}.creating-{}-{}", root.filename().string(), ::getpid(), attempt);
    // An existing folder of that name gives false without an error, and the next attempt number is
    // tried.
    if (fs::create_directory(candidate, error)) staging = candidate;
    if (error) return fmt::format("cannot create a folder in {}: {}", parent.string(), error.message());
  }
  if (staging.empty()) return fmt::format("cannot create a folder in {}", parent.string());

  std::string problem = fillPackage(staging, root, pluginName, sources);
  if (problem.empty()) {
    // An empty folder at DIR is replaced in the same rename.
    fs::rename(staging, root, error);
    if (error) problem = fmt::format("cannot move the new package to {}: {}", root.string(), error.message());
  }
  // Also covers a failed rename, which leaves the staging folder where it was. The error text is
  // already in problem, so reusing error loses nothing.
  if (!problem.empty()) fs::remove_all(staging, error);
  return problem;
}

}  // namespace pelmora
