/*
 * Exercises how the file service builds its ordered list of file systems at start-up, and how it
 * then uses that list to turn URLs, local paths and full paths into one another. The registry
 * tests start the service on a FileTestHost, some with preferences or an injected failure, and
 * compare names, order and roots; the look-up tests work on the default registration. Order
 * matters because requestFileSystem selects by position, so a missing entry shifts the ones after
 * it. Preferences, failures and the delegate have to be in place before host.start(), since
 * registration happens during that call.
 */
#include "fakes/file_test_host.h"
#include "plugins/file/file_error.h"
#include "plugins/file/local_filesystem.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pelmora {
namespace {

using testing::FileOperation;
using testing::FileTestHost;

// Keeps the registration order, so a comparison with this vector checks positions as well as
// content.
std::vector<std::string> namesOf(const PLMFile& file) {
  std::vector<std::string> names;
  for (const auto& fileSystem : file.fileSystems()) names.push_back(fileSystem->name());
  return names;
}

std::string rootOf(const PLMFile& file, const std::string& name) {
  auto local = std::dynamic_pointer_cast<PLMLocalFilesystem>(file.fileSystemByName(name));
  return local ? local->fsRoot() : "<none>";
}

// With no preferences set, "persistent" lies on the documents folder. The full list is compared,
// so a default that is added or moved has to be entered here at its exact position.
TEST(FileRegistry, DefaultOrder) {
  FileTestHost host;
  auto file = host.start();
  EXPECT_EQ(namesOf(*file), (std::vector<std::string>{"temporary", "persistent", "assets-library", "library",
                                                       "library-nosync", "documents", "documents-nosync", "cache",
                                                       "bundle", "root"}));
  EXPECT_EQ(rootOf(*file, "temporary"), host.temporary());
  EXPECT_EQ(rootOf(*file, "persistent"), host.documents());
  EXPECT_EQ(rootOf(*file, "library"), host.home + "/Library");
  EXPECT_EQ(rootOf(*file, "library-nosync"), host.home + "/Library/NoCloud");
  EXPECT_EQ(rootOf(*file, "documents-nosync"), host.documents() + "/NoCloud");
  EXPECT_EQ(rootOf(*file, "cache"), host.home + "/Library/Caches");
  EXPECT_EQ(rootOf(*file, "bundle"), host.bundle);
  EXPECT_EQ(rootOf(*file, "root"), "/");
  // The streamed message is evaluated only when the check fails, so front() runs just on a log
  // that has lines.
  EXPECT_TRUE(host.log.lines().empty()) << host.log.lines().front();
  EXPECT_EQ(PLMFile::sharedInstance(), file);
  // The library path is reported as Library/files even though "persistent" uses the documents
  // folder in this mode.
  EXPECT_EQ(file->appLibraryPath(), host.home + "/Library/files");
  EXPECT_EQ(file->rootDocsPath(), host.documents());
}

TEST(FileRegistry, NoSyncFoldersAreMadeAndExcludedFromBackup) {
  FileTestHost host;
  host.start();
  for (const std::string& path : {host.documents() + "/NoCloud", host.home + "/Library/NoCloud"}) {
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
    auto excluded = host.files.isExcludedFromBackup(path);
    ASSERT_TRUE(excluded.ok());
    // Used as a probe: where the file system cannot store the flag, the check is skipped. The
    // value in excluded was read before this call, so setting the flag here cannot make the check
    // pass.
    if (host.files.setExcludedFromBackup(path, true)) {
      EXPECT_TRUE(*excluded.value) << path;
    }
  }
}

// Capitalised here and in lower case in the next test; both spellings select the library, so the
// value is compared without regard to case. "persistent" then moves from the documents folder to
// Library/files, which start-up has to create.
TEST(FileRegistry, LibraryLocation) {
  FileTestHost host({{"iospersistentfilelocation", "Library"}});
  auto file = host.start();
  EXPECT_EQ(rootOf(*file, "persistent"), host.home + "/Library/files");
  EXPECT_TRUE(std::filesystem::is_directory(host.home + "/Library/files"));
}

TEST(FileRegistry, LibraryThatCannotBeMadeLeavesNoPersistentFileSystem) {
  FileTestHost host({{"iospersistentfilelocation", "library"}});
  // Bound to this path so that "temporary" still registers. The skipped "persistent" then shows as
  // "assets-library" moving up from index 2 to index 1.
  host.files.failAt(FileOperation::CreateDirectory, "/Library/files", EACCES);
  auto file = host.start();
  EXPECT_FALSE(file->fileSystemByName("persistent"));
  EXPECT_EQ(namesOf(*file)[1], "assets-library");
  EXPECT_EQ(host.log.startingWith("Unable to create library directory: ").size(), 1u);
}

TEST(FileRegistry, TemporaryThatCannotBeMadeMovesEveryIndexDown) {
  FileTestHost host;
  host.files.failAt(FileOperation::CreateDirectory, "/tmp", EACCES);
  auto file = host.start();
  EXPECT_EQ(namesOf(*file)[0], "persistent");
  EXPECT_EQ(host.log.startingWith("Unable to create temporary directory: ").size(), 1u);
  // The first argument is a position in the registry, not a fixed type. Normally 0 is "temporary";
  // with that one skipped, the same request answers "persistent".
  auto result = host.callOne("requestFileSystem", {0, 0});
  EXPECT_EQ((*result.message())["name"], "persistent");
}

// The fatal error is recorded by the host and start() still returns, which lets the test look at
// the registry left behind. "temporary" is there because it is registered before the location
// preference is judged.
TEST(FileRegistry, UnrecognisedPersistentLocationIsFatal) {
  FileTestHost host({{"iospersistentfilelocation", "elsewhere"}});
  auto file = host.start();
  ASSERT_EQ(host.fatalErrors.size(), 1u);
  EXPECT_EQ(host.fatalErrors[0], PLMFile::kConfigurationErrorMessage);
  // The literal pins the wording itself; the comparison with the constant alone would still pass
  // after an accidental edit to it.
  EXPECT_EQ(host.fatalErrors[0],
            "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of \"library\" "
            "(for new applications) or \"compatibility\" (for compatibility with previous versions)");
  EXPECT_TRUE(host.log.contains(PLMFile::kConfigurationErrorMessage));
  EXPECT_EQ(namesOf(*file), (std::vector<std::string>{"temporary"})) << "nothing after the error is registered";
}

// Builds the service by hand with a delegate but no view controller. The location value that is
// fatal in the test above is then not seen, and neither is the extras preference: had it applied,
// the list would hold four names rather than ten.
TEST(FileRegistry, ThePreferencesNeedAHostViewController) {
  FileTestHost host({{"iospersistentfilelocation", "elsewhere"}, {"iosextrafilesystems", "cache"}});
  auto file = std::make_shared<PLMFile>(host.engine);
  file->setCommandDelegate(host.delegate);
  // Registration runs in this call, so the delegate has to be set before it.
  file->pluginInitialize();
  EXPECT_TRUE(host.fatalErrors.empty());
  EXPECT_EQ(namesOf(*file).size(), 10u) << "the defaults apply";
}

// One value of the extras preference, with the names expected after the fixed file systems and the
// identifiers expected in the log. Both lists hold lower-case text, since identifiers are lowered
// before they are matched and logged.
struct ExtraCase {
  const char* name;
  const char* preference;
  std::vector<std::string> extras;
  std::vector<std::string> unrecognised;
};

class ExtraFileSystems : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(ExtraFileSystems, RegisteredInTheirOrder) {
  FileTestHost host({{"iosextrafilesystems", GetParam().preference}});
  auto file = host.start();
  std::vector<std::string> names = namesOf(*file);
  // "temporary", "persistent" and "assets-library" take indexes 0 to 2 whatever the preference
  // says, so the extras begin at index 3. For "Cache,Bundle" that leaves two of five names.
  std::vector<std::string> extras(names.begin() + 3, names.end());
  EXPECT_EQ(extras, GetParam().extras);
  std::vector<std::string> logged;
  for (const auto& line : host.log.startingWith("Unrecognized extra filesystem identifier: ")) {
    // Cuts off the fixed prefix and keeps the rest untouched, so a leading space in an identifier
    // survives into the comparison.
    logged.push_back(line.substr(std::string("Unrecognized extra filesystem identifier: ").size()));
  }
  EXPECT_EQ(logged, GetParam().unrecognised);
}

// The preference is split at commas and the pieces are matched whole. "Cache, Bundle" gives
// "cache" and " bundle", and the second matches nothing because of its space. In
// "cache,root,cache" the repeat is dropped and the first position counts.
INSTANTIATE_TEST_SUITE_P(
    Preferences, ExtraFileSystems,
    ::testing::Values(ExtraCase{"two", "Cache,Bundle", {"cache", "bundle"}, {}},
                      ExtraCase{"space_is_not_trimmed", "Cache, Bundle", {"cache"}, {" bundle"}},
                      ExtraCase{"repeated_once", "cache,root,cache", {"cache", "root"}, {}},
                      ExtraCase{"unknown_logged", "documents,photos", {"documents"}, {"photos"}},
                      ExtraCase{"empty_names_nothing", "", {}, {""}}),
    [](const auto& info) { return info.param.name; });

TEST(FileRegistry, WithoutSandboxTheServiceAnswersErrors) {
  FileTestHost host;
  host.platform.sandbox = nullptr;
  // The delegate is rebuilt from the platform after the sandbox is cleared, and both steps come
  // before start(), so that registration runs without sandbox directories.
  host.delegate = std::make_shared<testing::RecordingCommandDelegate>(host.platform, host.settings);
  auto file = host.start();
  EXPECT_TRUE(file->fileSystems().empty());
  EXPECT_TRUE(host.log.contains("File service unavailable: the host has no file manager or no sandbox directories"));
  // The two commands fail with different statuses: asking for a file system gives a plain Error,
  // while a command that has to resolve a URL gives an IOError.
  EXPECT_EQ(host.callOne("requestFileSystem", {1, 0}).status(), PLMCommandStatus::Error);
  EXPECT_EQ(host.callOne("getFile", {FileTestHost::url("persistent", "/"), "a"}).status(), PLMCommandStatus::IOError);
}

// The transformer is looked up when an entry is made and not captured at start-up, so the same
// path gives a different nativeURL after the delegate changes, with no restart.
TEST(FileRegistry, TheDelegatesTransformerIsAppliedWhenEntriesAreMade) {
  FileTestHost host;
  auto file = host.start();
  auto before = file->makeEntryForPath("/x", "persistent", false);
  EXPECT_EQ((*before)["nativeURL"], "file://" + host.documents() + "/x");
  host.delegate->setUrlTransformer([](const Url& url) { return *Url::parse("app://local" + url.path()); });
  auto after = file->makeEntryForPath("/x", "persistent", false);
  EXPECT_EQ((*after)["nativeURL"], "app://local" + host.documents() + "/x");
}

// Look-ups ---------------------------------------------------------------------------------------

TEST(FileLookups, FileURLsMapToTheShortestFullPath) {
  FileTestHost host;
  auto file = host.start();
  struct Case {
    std::string text;
    const char* fileSystem;
    std::string fullPath;
  };
  // Many of these paths lie under several roots, and the one that leaves the shortest full path
  // wins. The file NoCloud/n.txt would be "/NoCloud/n.txt" in "persistent" but is "/n.txt" in
  // "documents-nosync". The device root takes what no other root holds. Escapes are decoded and
  // dots resolved before the comparison, even though the folder "sub" does not exist.
  const std::vector<Case> cases = {
      {"file://" + host.documents() + "/a.txt", "persistent", "/a.txt"},
      {"file://" + host.documents() + "/NoCloud/n.txt", "documents-nosync", "/n.txt"},
      {"file://" + host.temporary() + "/t.txt", "temporary", "/t.txt"},
      {"file://" + host.home + "/Library/Caches/c", "cache", "/c"},
      {"file://" + host.home + "/Library/x", "library", "/x"},
      {"file:///etc/hosts", "root", "/etc/hosts"},
      {"file://" + host.documents() + "/a%20b.txt", "persistent", "/a b.txt"},
      {"file://" + host.documents() + "/sub/../a.txt", "persistent", "/a.txt"},
  };
  for (const Case& c : cases) {
    std::optional<PLMFilesystemURL> url = file->fileSystemURLforArg(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->fileSystemName(), c.fileSystem) << c.text;
    EXPECT_EQ(url->fullPath(), c.fullPath) << c.text;
  }
}

// The link lies in the documents folder but its target is in the temporary one. Matching the text
// alone would answer "persistent" with "/link/real.txt"; the look-up has to follow the link first.
TEST(FileLookups, SymbolicLinksInFileURLsAreResolved) {
  FileTestHost host;
  auto file = host.start();
  FileTestHost::writeText(host.temporary() + "/real.txt", "x");
  std::filesystem::create_symlink(host.temporary(), host.documents() + "/link");
  std::optional<PLMFilesystemURL> url = file->fileSystemURLforArg("file://" + host.documents() + "/link/real.txt");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->fileSystemName(), "temporary");
  EXPECT_EQ(url->fullPath(), "/real.txt");
}

// The opposite case: here the registered root is itself spelled through a link. The resolved file
// lies under "real", which does not begin with "alias", so comparing a resolved path with the
// unresolved root alone would miss it and leave the file to "root".
TEST(FileLookups, ARootBehindASymbolicLinkStillHoldsItsFileURLs) {
  FileTestHost host;
  auto file = host.start();
  FileTestHost::writeText(host.root + "/real/a.txt", "x");
  std::filesystem::create_symlink(host.root + "/real", host.root + "/alias");
  file->registerFilesystem(std::make_shared<PLMLocalFilesystem>("aliased", host.root + "/alias", host.files));
  std::optional<PLMFilesystemURL> url = file->fileSystemURLforArg("file://" + host.root + "/alias/a.txt");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->fileSystemName(), "aliased");
  EXPECT_EQ(url->fullPath(), "/a.txt");
}

TEST(FileLookups, OtherTextsAreFileSystemURLs) {
  FileTestHost host;
  auto file = host.start();
  EXPECT_EQ(file->fileSystemURLforArg("plmfile://localhost/cache/a")->fileSystemName(), "cache");
  // An http URL still gives a URL object, just one without a file-system name, so the arrow is
  // valid here. A file URL with a broken escape, by contrast, gives no object.
  EXPECT_FALSE(file->fileSystemURLforArg("http://x/y")->fileSystemName());
  EXPECT_FALSE(file->fileSystemURLforArg("file://%zz"));
  EXPECT_FALSE(file->filesystemForURL(PLMFilesystemURL("plmfile://localhost/nowhere/a")));
  // An absent URL is accepted, so the result of a failed look-up can be passed straight on.
  EXPECT_FALSE(file->filesystemForURL(std::nullopt));
  EXPECT_EQ(file->filesystemForURL(PLMFilesystemURL("plmfile://localhost/root/etc"))->name(), "root");
}

TEST(FileLookups, LocalPathsAndEntries) {
  FileTestHost host;
  auto file = host.start();
  FileTestHost::writeText(host.documents() + "/doc.txt", "x");
  EXPECT_EQ(file->filesystemPathForURL(PLMFilesystemURL("plmfile://localhost/persistent/doc.txt")),
            host.documents() + "/doc.txt");
  // A path that climbs out of its root, like one in an unknown file system, gives no local path
  // rather than one cut back to the root.
  EXPECT_EQ(file->filesystemPathForURL(PLMFilesystemURL("plmfile://localhost/persistent/../../x")), std::nullopt);
  EXPECT_EQ(file->filesystemPathForURL(PLMFilesystemURL("plmfile://localhost/nowhere/x")), std::nullopt);
  // For the photo library the answer is the URL's own path, without the host "asset" and without
  // the query.
  EXPECT_EQ(file->filesystemPathForURL(PLMFilesystemURL("assets-library://asset/asset.JPG?id=1")), "/asset.JPG");
  EXPECT_EQ(file->fileSystemURLforLocalPath(host.documents() + "/doc.txt")->absoluteURL(),
            "plmfile://localhost/persistent/doc.txt");

  std::optional<Json> entry = file->makeEntryForURL(*Url::fileURLWithPath(host.documents() + "/doc.txt"));
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["filesystemName"], "persistent");
  EXPECT_EQ((*entry)["fullPath"], "/doc.txt");
  // Entries made from a URL need the item to exist, whereas makeEntryForPath works from the path
  // text alone.
  EXPECT_FALSE(file->makeEntryForURL(*Url::fileURLWithPath(host.documents() + "/none.txt")));

  // Nothing above makes this folder, so the entry depends on the call itself. The full path ends
  // in a slash because it names a directory.
  std::optional<Json> directory = file->getDirectoryEntry(host.temporary() + "/d", true);
  ASSERT_TRUE(directory);
  EXPECT_EQ((*directory)["filesystemName"], "temporary");
  EXPECT_EQ((*directory)["fullPath"], "/d/");
  EXPECT_FALSE(file->makeEntryForPath("/x", "nowhere", false));
  EXPECT_EQ(file->getMimeTypeFromPath(std::string("a.png")), "image/png");
}

// Decoding comes before encoding, so raw and escaped spellings end up equal and an escaped percent
// sign stays "%25" rather than growing to "%2525". Text that cannot be decoded, through a bad
// escape or bytes that are not UTF-8, gives nothing.
TEST(FileLookups, EncodePath) {
  EXPECT_EQ(PLMFile::encodePath("plmfile://localhost/persistent/a b.txt"), "plmfile://localhost/persistent/a%20b.txt");
  EXPECT_EQ(PLMFile::encodePath("plmfile://localhost/persistent/a%20b.txt"),
            "plmfile://localhost/persistent/a%20b.txt");
  EXPECT_EQ(PLMFile::encodePath("a%25b"), "a%25b");
  EXPECT_EQ(PLMFile::encodePath("bad%zz"), std::nullopt);
  EXPECT_EQ(PLMFile::encodePath("latin%E9"), std::nullopt) << "not UTF-8";
}

TEST(FileLookups, LookupsFromManyThreadsWhileFileSystemsAreAdded) {
  FileTestHost host;
  auto file = host.start();
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        EXPECT_TRUE(file->filesystemForURL(PLMFilesystemURL("plmfile://localhost/persistent/a")));
        // The result is ignored; the call is there to walk the registered roots while the main
        // thread adds to them.
        file->fileSystemURLforLocalPath(host.documents() + "/a");
      }
    });
  }
  for (int k = 0; k < 50; ++k) {
    file->registerFilesystem(std::make_shared<PLMLocalFilesystem>("extra" + std::to_string(k), host.root, host.files));
  }
  // The readers capture the host and the file service by reference, so they have to finish before
  // the test returns, and before the final count.
  for (auto& reader : readers) reader.join();
  // Ten defaults and fifty extras; a smaller number would mean that a registration was lost.
  EXPECT_EQ(file->fileSystems().size(), 60u);
}

}  // namespace
}  // namespace pelmora
