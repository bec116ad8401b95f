/*
 * Turns an app folder into a Debian package, or into a Flatpak manifest with the files it names.
 * bundleApp first has readPackage check the folder and gather its facts, icons and notes, and
 * creates the output folder only when that succeeds. bundleDeb or bundleFlatpak then stages the
 * app's files through stagePackage and copyTree and adds the generated texts. The reading, copying
 * and bundling steps report failure as a returned text, empty on success, and the first such text
 * ends the run. Results are written under a scratch or .part name and then renamed into place.
 */
#include "bundle.h"

#include "app_icon.h"
#include "bundle_texts.h"
#include "config/app_description.h"
#include "config/config_parser.h"
#include "config/xml_parser.h"
#include "host/package_info.h"

#include <fcntl.h>
#include <zlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

extern char** environ;

namespace pelmora {

namespace {

namespace fs = std::filesystem;

// Whether config.xml lets web pages from the network load in the app: a remote start page, or a
// navigation rule for http(s) or any URL.
class RemotePagesReader final : public PLMXMLParserDelegate {
 public:
  void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override {
    auto value = [&](const char* key) {
      auto it = attributes.find(key);
      return it == attributes.end() ? std::string() : it->second;
    };
    const std::string url = name == "allow-navigation" ? value("href") : name == "content" ? value("src") : "";
    if (url.rfind("http:", 0) == 0 || url.rfind("https:", 0) == 0 || url == "*" || url.rfind("*:", 0) == 0) remote = true;
  }
  bool remote = false;
};

// What readPackage gathers for both bundlers. icons[i] goes to iconPaths[i], so the two lists must
// grow together. After a problem this is filled only in part, and bundleApp then takes nothing but
// the notes.
struct ReadPackage {
  fs::path root;
  AppPackageFacts facts;
  std::vector<AppIcon> icons;
  std::vector<std::string> iconPaths;  // hicolor/..., one per icon
  bool nativeModules = false;          // plugins/*.so
  std::vector<std::string> notes;
};

std::string lowercased(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

std::string readPackage(const std::string& app, ReadPackage& read) {
  std::error_code error;
  read.root = fs::absolute(app, error).lexically_normal();
  // "notes/" and "." both normalise to a path that ends in a slash and so has an empty file name.
  // Taking the parent drops the slash; the folder's name is needed below as the app name when
  // config.xml gives none.
  if (read.root.filename().empty()) read.root = read.root.parent_path();
  const fs::path config = read.root / "config.xml";
  if (!fs::is_regular_file(fs::symlink_status(config, error))) {
    return fmt::format("{} is not an app package folder (it has no config.xml)", read.root.string());
  }
  if (!fs::is_directory(read.root / "www", error)) return fmt::format("{} has no www/ folder", read.root.string());
  const std::optional<AppDescription> description = readAppDescription(config.string());
  if (!description) return fmt::format("{} is not well-formed XML", config.string());
  const PLMPackageInfo info = PLMPackageInfo::read(read.root.string());

  AppPackageFacts& facts = read.facts;
  facts.appId = info.bundleIdentifier;
  if (!isValidApplicationId(facts.appId)) {
    return fmt::format("the app id \"{}\" is not an application id: give <widget id> (or Info.plist's "
                       "CFBundleIdentifier) a reverse domain name such as org.example.notes",
                       facts.appId);
  }
  if (!description->id.empty() && description->id != facts.appId && isValidApplicationId(description->id)) {
    read.notes.push_back(fmt::format("the app id is {}, Info.plist's CFBundleIdentifier; config.xml's <widget id=\"{}\"> "
                                     "names it only without one",
                                     facts.appId, description->id));
  }
  facts.version = info.version;
  facts.name = description->name.value_or(read.root.filename().string());
  facts.description = description->description;
  facts.author = description->author;
  facts.license = description->license;
  for (const std::string& scheme : description->urlSchemes) {
    if (!isValidUrlScheme(scheme)) {
      return fmt::format("config.xml's <url-scheme name=\"{}\"> is not a URL scheme (a letter, then letters, digits, "
                         "\"+\", \"-\" and \".\")",
                         scheme);
    }
    const std::string lower = lowercased(scheme);
    if (std::find(facts.urlSchemes.begin(), facts.urlSchemes.end(), lower) == facts.urlSchemes.end()) {
      facts.urlSchemes.push_back(lower);
    }
  }

  AppIcons icons = readAppIcons(read.root, description->icons);
  // An icon that readAppIcons left out stops the bundle, whereas windowIconImages logs it and goes
  // on.
  if (!icons.problems.empty()) return icons.problems.front();
  for (AppIcon& icon : icons.icons) {
    std::string problem;
    auto path = hicolorPath(icon, facts.appId, problem);
    if (!path) return problem;
    // Two 128x128 PNGs, or two SVGs, map to the same theme path, and the second would overwrite
    // the first in the package.
    if (std::find(read.iconPaths.begin(), read.iconPaths.end(), *path) != read.iconPaths.end()) {
      return fmt::format("config.xml names two icons of the same size ({} is one of them)", icon.src);
    }
    read.iconPaths.push_back(*path);
    read.icons.push_back(std::move(icon));
  }
  facts.hasIcon = !read.icons.empty();

  const PLMConfigLoadResult loaded = loadConfigFile(config.string());
  if (!loaded.ok()) return *loaded.fatalError;
  // Several features may map to one class; the set keeps one of each and sorts them, so the list
  // does not depend on the order of the dictionary.
  std::set<std::string> classes;
  for (const auto& [feature, className] : *loaded.config->pluginsDict()) classes.insert(className);
  facts.serviceClasses.assign(classes.begin(), classes.end());
  if (auto parser = PLMXMLParser::create(config.string())) {
    RemotePagesReader remote;
    parser->setDelegate(&remote);
    parser->parse();
    facts.remotePages = remote.remote;
  }
  // A missing plugins folder sets `error`, which ends the loop before its first turn. Only the
  // folder's own entries count, not those of subfolders.
  for (fs::directory_iterator it(read.root / "plugins", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".so") read.nativeModules = true;
  }
  return {};
}

// Compares whole path components, so /a/bc is outside /a/b: the relative path is ../bc. A path
// equal to the root gives "." and counts as inside. Both paths should be canonical, since a link
// left in them would mislead this purely textual comparison.
bool isWithin(const fs::path& path, const fs::path& root) {
  const auto relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Copies `from` into `to`: folders and regular files (made 0755 and 0644). A link to a file is
// copied as the file it names, and a link to a folder as that folder, unless it lies inside the
// package (`root`), where a relative link stays a link; a link that leaves the package is noted.
// Other kinds of file, and links that lead nowhere or back into a folder being copied, are left
// out with a note.
std::string copyTree(const fs::path& from, const fs::path& to, const fs::path& root, std::vector<std::string>& notes,
                     std::set<fs::path>& copying) {
  // Returns the first problem, or an empty string; what is left out on purpose goes into `notes`
  // instead. The status is that of `from` itself, not of what a link names, so links reach the
  // branch below.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(from, error);
  if (fs::is_symlink(status)) {
    const fs::path link = fs::read_symlink(from, error);
    const fs::path target = fs::weakly_canonical(from, error);
    const fs::file_status targetStatus = fs::status(from, error);
    if (error || !(fs::is_regular_file(targetStatus) || fs::is_directory(targetStatus))) {
      notes.push_back(fmt::format("{} is a link to nothing the package can hold; it is left out", from.string()));
      return {};
    }
    // A link is kept only when relative, because the staged tree ends up elsewhere: an absolute
    // one would still name the developer's folder.
    if (fs::is_directory(targetStatus) && link.is_relative() && isWithin(target, root)) {
      fs::create_symlink(link, to, error);
      if (error) return fmt::format("cannot copy {}: {}", from.string(), error.message());
      return {};
    }
    if (!isWithin(target, root)) notes.push_back(fmt::format("{} is a link to {}: its content is copied", from.string(), target.string()));
    // `target` is canonical, so this call does not meet the same link again; it goes on to the
    // file or folder branch, while `to` keeps the link's own name.
    return copyTree(target, to, root, notes, copying);
  }
  if (fs::is_regular_file(status)) {
    // overwrite_existing matters for an icon inside www/, which stagePackage copies once with the
    // folder and once by itself.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (!error) fs::permissions(to, fs::perms(0644), error);
  } else if (fs::is_directory(status)) {
    const fs::path canonical = fs::weakly_canonical(from, error);
    // `copying` holds the canonical folders still being copied, from the outermost down to this
    // one. With an absolute link www/loop that names www itself, the second insert of www fails
    // and the recursion ends there.
    if (!copying.insert(canonical).second) {
      notes.push_back(fmt::format("{} leads back into a folder being copied; it is left out", from.string()));
      return {};
    }
    fs::create_directories(to, error);
    if (!error) fs::permissions(to, fs::perms(0755), error);
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
      if (auto problem = copyTree(it->path(), to / it->path().filename(), root, notes, copying); !problem.empty()) {
        return problem;
      }
    }
    // Taken off once the folder is done, so another link to the same folder, met later beside it,
    // is copied again rather than reported as a loop.
    copying.erase(canonical);
  } else if (fs::exists(status)) {
    notes.push_back(fmt::format("{} is not a file or folder; it is left out", from.string()));
  }
  if (error) return fmt::format("cannot copy {}: {}", from.string(), error.message());
  return {};
}

// The app's own files, as the host reads them, into `target`.
std::string stagePackage(const ReadPackage& read, const fs::path& target, std::vector<std::string>& notes) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fmt::format("cannot create {}: {}", target.string(), error.message());
  fs::permissions(target, fs::perms(0755), error);
  std::vector<std::string> parts = {"config.xml", "Info.plist", "www", "plugins"};
  // Icons keep their own path under `target`, which the Flatpak manifest relies on when it
  // installs them from the staged folder.
  for (const AppIcon& icon : read.icons) parts.push_back(icon.src);
  for (const std::string& part : parts) {
    const fs::path source = read.root / part;
    // A part the package lacks, such as Info.plist, is passed over. A dangling link counts as
    // present here, so that copyTree can note it.
    if (!fs::exists(fs::symlink_status(source, error))) continue;
    fs::create_directories((target / part).parent_path(), error);
    std::set<fs::path> copying;
    // copyTree compares canonical link targets with this root, so it has to be canonical too; for
    // a package reached through a link, inner links would otherwise seem to leave it.
    const fs::path root = fs::weakly_canonical(read.root, error);
    if (auto problem = copyTree(source, target / part, root, notes, copying); !problem.empty()) return problem;
  }
  return {};
}

bool writeFile(const fs::path& path, const std::string& content, fs::perms permissions = fs::perms(0644)) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    // Closing before the test lets a failed flush, such as on a full disk, show in the stream's
    // state.
    file.close();
    if (!file) return false;
  }
  // Set explicitly because the umask decides the mode of a newly created file.
  fs::permissions(path, permissions, error);
  return !error;
}

// Gives an empty string for a file that cannot be opened; the bundlers treat an empty template as
// unreadable.
std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs `argv` (found on PATH); its standard output into `output` when given, else dropped.
// Returns the exit status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& argv, std::string* output) {
  // Standard error is inherited, so the program's own messages still reach the user. A program
  // ended by a signal also gives -1.
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on standard output does not carry close-on-exec, so the child keeps it while the
  // original pipe ends close at exec.
  if (output) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end first, or read would wait for an end of file that cannot come.
  // The output is drained before waitpid, since a child blocked on a full pipe would not exit.
  if (output) {
    ::close(pipeFds[1]);
    if (spawned == 0) {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) output->append(buffer, static_cast<std::size_t>(got));
      }
    }
    ::close(pipeFds[0]);
  }
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The time of the release: SOURCE_DATE_EPOCH when set (reproducible builds), else now.
std::time_t releaseTime() {
  // The variable counts only when all of it is a number from 0 up: "1700000000" is taken, while
  // "12x", "-5" and an empty value leave the current time.
  std::time_t when = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char* end = nullptr;
    const long long value = std::strtoll(epoch, &end, 10);
    if (end && *end == '\0' && value >= 0) when = static_cast<std::time_t>(value);
  }
  return when;
}

// The release time in UTC as `format` (strftime, C locale names) gives it.
std::string releaseTimeAs(const char* format) {
  const std::time_t when = releaseTime();
  std::tm utc{};
  gmtime_r(&when, &utc);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "rfc2822" is a key and not a strftime pattern. The day and month names come from the tables
  // above because strftime would take them from the locale. SOURCE_DATE_EPOCH=0 gives "Thu, 01 Jan
  // 1970 00:00:00 +0000".
  if (std::string(format) == "rfc2822") {
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", days[utc.tm_wday], utc.tm_mday, months[utc.tm_mon],
                       utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  }
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

std::string releaseDate() { return releaseTimeAs("%Y-%m-%d"); }

// `text` compressed as gzip -9n does: no name, no time stamp, so that builds agree.
std::string gzipped(const std::string& text) {
  z_stream stream{};
  std::string out;
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  char buffer[16384];
  int status = Z_OK;
  // With Z_FINISH, deflate returns Z_OK while output is still pending, so the loop empties the
  // buffer until Z_STREAM_END. Even an empty text makes a gzip header and trailer, so bundleDeb
  // can read an empty result as failure.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = deflate(&stream, Z_FINISH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (status == Z_OK);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

std::uintmax_t kibibytesUnder(const fs::path& root) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) bytes += it->file_size(error);
  }
  // Rounds the sum up once at the end: 1 byte gives 1, 1024 give 1 and 1025 give 2.
  return (bytes + 1023) / 1024;
}

// A folder beside `target` for writing into before a rename puts it in place.
fs::path scratchBeside(const fs::path& target) {
  // The same parent keeps the rename within one file system, and the process id keeps two runs
  // apart: for process 42, /out/org.example.notes becomes /out/.org.example.notes.bundling-42.
  return target.parent_path() / fmt::format(".{}.bundling-{}", target.filename().string(), ::getpid());
}

std::string bundleDeb(const ReadPackage& read, const fs::path& output, const BundleSources& sources, BundleOutcome& outcome) {
  const AppPackageFacts& facts = read.facts;
  if (!isDebianVersion(facts.version)) {
    return fmt::format("the version \"{}\" is not a Debian version: it must start with a digit and hold only "
                       "letters, digits and \".+~-\"",
                       facts.version);
  }
  std::string architecture = "all";
  if (read.nativeModules) {
    std::string printed;
    if (runProgram({"dpkg", "--print-architecture"}, &printed) != 0) return "dpkg --print-architecture failed";
    architecture = printed.substr(0, printed.find_first_of(" \n"));
  }
  const std::string templateText = readText(sources.desktopTemplate);
  if (templateText.empty()) return fmt::format("cannot read the desktop entry template {}", sources.desktopTemplate.string());

  const std::string package = debianPackageName(facts.appId);
  const fs::path deb = output / fmt::format("{}_{}_{}.deb", package, facts.version, architecture);
  const fs::path staging = scratchBeside(deb);
  std::error_code error;
  fs::remove_all(staging, error);
  // The destructor removes the staged tree on every return from here on, success included.
  struct RemoveStaging {
    fs::path path;
    ~RemoveStaging() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeStaging{staging};

  // The installed path as the desktop entry names it; the staged folder below must be the same
  // path under `staging`.
  const std::string home = "/usr/share/" + facts.appId;
  if (auto problem = stagePackage(read, staging / ("usr/share/" + facts.appId), outcome.notes); !problem.empty()) {
    return problem;
  }
  // `written` gathers the outcome: after a failed write the && chains and the icon loop skip the
  // remaining files, and one message below reports it.
  bool written = writeFile(staging / "usr/share/applications" / (facts.appId + ".desktop"),
                           desktopEntry(templateText, facts, home)) &&
                 writeFile(staging / "usr/share/metainfo" / (facts.appId + ".metainfo.xml"),
                           appstreamMetainfo(facts, releaseDate()));
  for (std::size_t i = 0; written && i < read.icons.size(); ++i) {
    written = writeFile(staging / "usr/share/icons" / read.iconPaths[i], read.icons[i].bytes);
  }
  const fs::path doc = staging / "usr/share/doc" / package;
  const std::string changelog = gzipped(debianChangelog(facts, releaseTimeAs("rfc2822")));
  written = written && !changelog.empty() && writeFile(doc / "copyright", debianCopyright(facts, releaseTimeAs("%Y"))) &&
            writeFile(doc / "changelog.gz", changelog);
  // Every folder of the tree is 0755, whatever the umask made of those created on the way.
  for (fs::recursive_directory_iterator it(staging, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) fs::permissions(it->path(), fs::perms(0755), error);
  }
  fs::permissions(staging, fs::perms(0755), error);
  // Measured before DEBIAN/ exists, since the control file states this size and is not itself
  // among the installed files.
  const std::uintmax_t size = kibibytesUnder(staging);
  written = written && writeFile(staging / "DEBIAN" / "control", debianControl(facts, architecture, size, sources.runtimeVersion));
  // dpkg-deb refuses a control directory whose mode is outside 0755 to 0775, and this one was made
  // after the pass above.
  fs::permissions(staging / "DEBIAN", fs::perms(0755), error);
  if (!written) return fmt::format("cannot write into {}", staging.string());

  const fs::path partial = deb.string() + ".part";
  // --root-owner-group records root as the owner of the packaged files, whoever runs the build.
  const int status = runProgram({"dpkg-deb", "--root-owner-group", "--build", staging.string(), partial.string()}, nullptr);
  if (status != 0) {
    fs::remove(partial, error);
    return status < 0 ? "cannot run dpkg-deb (install the dpkg package)" : "dpkg-deb could not build the package";
  }
  fs::rename(partial, deb, error);
  if (error) return fmt::format("cannot move the package to {}: {}", deb.string(), error.message());
  outcome.written = deb.string();
  return {};
}

std::string bundleFlatpak(const ReadPackage& read, const fs::path& output, const BundleOptions& options,
                          const BundleSources& sources, BundleOutcome& outcome) {
  const AppPackageFacts& facts = read.facts;
  if (std::count(facts.appId.begin(), facts.appId.end(), '.') < 2) {
    return fmt::format("Flatpak wants an app id of three or more names, such as org.example.notes, not \"{}\"", facts.appId);
  }
  std::error_code error;
  // A path given as an option is relative to the working directory; made absolute, it still holds
  // when the manifest is built from elsewhere.
  fs::path source = options.pelmoraSource.empty() ? sources.pelmoraSource : fs::absolute(options.pelmoraSource, error);
  source = source.lexically_normal();
  if (source.empty() || !fs::is_regular_file(source / "CMakeLists.txt", error) ||
      !fs::is_regular_file(source / "js" / "pelmora.js", error)) {
    return "the manifest builds Pelmora from its source tree: name it with --pelmora-source DIR";
  }
  const std::string templateText = readText(sources.desktopTemplate);
  if (templateText.empty()) return fmt::format("cannot read the desktop entry template {}", sources.desktopTemplate.string());

  // The app's files replace an earlier bundle's only once they are all written.
  const fs::path folder = output / facts.appId;
  const fs::path staged = scratchBeside(folder);
  fs::remove_all(staged, error);
  if (auto problem = stagePackage(read, staged, outcome.notes); !problem.empty()) {
    fs::remove_all(staged, error);
    return problem;
  }
  const fs::path previous = scratchBeside(folder).string() + "-old";
  fs::remove_all(previous, error);
  // This rename fails when there is no earlier bundle; its error is overwritten by the next call,
  // whose result decides.
  fs::rename(folder, previous, error);
  fs::rename(staged, folder, error);
  if (error) {
    fs::remove_all(staged, error);
    return fmt::format("cannot put the app's files in {}", folder.string());
  }
  fs::remove_all(previous, error);

  FlatpakManifestPaths paths;
  paths.pelmoraSource = source.string();
  // This folder and the two files below are bare names because flatpak-builder resolves them
  // against the manifest's own folder, where they lie.
  paths.packageFolder = facts.appId;
  paths.desktopFile = facts.appId + ".desktop";
  paths.metainfoFile = facts.appId + ".metainfo.xml";
  for (std::size_t i = 0; i < read.icons.size(); ++i) paths.icons.emplace_back(read.icons[i].src, read.iconPaths[i]);
  const fs::path manifest = output / (facts.appId + ".json");
  auto writeInPlace = [](const fs::path& path, const std::string& content) {
    const fs::path partial = path.string() + ".part";
    std::error_code renameError;
    if (!writeFile(partial, content)) return false;
    fs::rename(partial, path, renameError);
    return !renameError;
  };
  // The manifest comes last, and || stops at the first failure, so a new manifest appears only
  // after the files it names.
  if (!writeInPlace(output / paths.desktopFile, desktopEntry(templateText, facts, "/app/share/" + facts.appId)) ||
      !writeInPlace(output / paths.metainfoFile, appstreamMetainfo(facts, releaseDate())) ||
      !writeInPlace(manifest, flatpakManifest(facts, paths).dump(2) + "\n")) {
    return fmt::format("cannot write the manifest into {}", output.string());
  }
  if (read.nativeModules) {
    outcome.notes.push_back("plugins/ holds native modules: build them against the Flatpak SDK (org.gnome.Sdk) "
                            "with the Pelmora it builds, or they may not load in the sandbox");
  }
  outcome.written = manifest.string();
  return {};
}

}  // namespace

BundleOutcome bundleApp(const BundleOptions& options, const BundleSources& sources) {
  BundleOutcome outcome;
  ReadPackage read;
  const std::string problem = readPackage(options.app, read);
  // Notes are kept even when a problem ends the run.
  outcome.notes = read.notes;
  if (!problem.empty()) {
    outcome.problem = problem;
    return outcome;
  }
  std::error_code error;
  const fs::path output = fs::absolute(options.output, error).lexically_normal();
  fs::create_directories(output, error);
  if (error || !fs::is_directory(output, error)) {
    outcome.problem = fmt::format("cannot create the folder {}", output.string());
    return outcome;
  }
  outcome.problem = options.format == BundleOptions::Format::Deb ? bundleDeb(read, output, sources, outcome)
                                                                 : bundleFlatpak(read, output, options, sources, outcome);
  return outcome;
}

}  // namespace pelmora
