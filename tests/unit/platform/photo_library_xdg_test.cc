// The Linux photo library on a Pictures folder made at test time.

#include "platform/linux/photos/photo_library_xdg.h"

#include "fakes/pictures_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using testing::PicturesFolder;

// openat that fails with EACCES for "unreadable.jpg" whatever the user (tests may run as root,
// whom file modes do not stop).
int openDenyingUnreadable(int directory, const char* name, int flags) {
  // Both forms are denied, the bare name relative to a folder's descriptor and a longer path that
  // ends in it.
  if (std::strcmp(name, "unreadable.jpg") == 0 || std::string(name).ends_with("/unreadable.jpg")) {
    // A caller learns the reason only from errno, so it has to be set along with the -1.
    errno = EACCES;
    return -1;
  }
  // No mode is passed, which is right only while the flags do not ask for a file to be created.
  return ::openat(directory, name, flags);
}

// Gives each test its own Pictures folder and a library on it that can't open unreadable.jpg.
class XdgPhotoLibraryTest : public ::testing::Test {
 protected:
  // A set drops order and duplicates, so tests that care about either look at the listing itself.
  std::set<std::string> names(const PhotoLibrary::Listing& listing) const {
    std::set<std::string> found;
    for (const auto& asset : listing.assets) found.insert(asset.fileName);
    return found;
  }
  // Reads as many bytes as the asset recorded when it was listed. A failed read fails the test but
  // returns an empty string, so the test runs on.
  std::string content(const PhotoAsset& asset) {
    PhotoLibrary::Read read = library.readBytes(asset, 0, asset.size);
    EXPECT_TRUE(read.bytes) << read.failure.value_or("");
    return read.bytes ? std::string(read.bytes->begin(), read.bytes->end()) : "";
  }
  PhotoAsset named(const std::string& fileName) {
    // Lists the library anew on each call, so the asset matches the files as they are now. Callers
    // that need the state before a change must call this first.
    for (const auto& asset : library.allAssets().assets) {
      if (asset.fileName == fileName) return asset;
    }
    ADD_FAILURE() << "no asset " << fileName;
    // ADD_FAILURE does not leave the function, so an empty asset is returned to let the test go
    // on.
    return {};
  }

  PicturesFolder folder;
  // Built from the path in folder, so it has to be declared after it.
  XdgPhotoLibrary library{{folder.pictures.string()}, nullptr, openDenyingUnreadable};
};

TEST_F(XdgPhotoLibraryTest, PicturesAndVideosOfNestedFoldersAreAssetsAndNothingElse) {
  const PhotoLibrary::Listing listing = library.allAssets();
  // A single file that can't be opened is left out and does not make the whole listing fail.
  ASSERT_FALSE(listing.failure);
  // The extension counts in upper case too, as sunset.JPG shows.
  EXPECT_EQ(names(listing), (std::set<std::string>{"beach.jpg", "logo.png", "clip.mp4", "sunset.JPG"}))
      << "no text file, hidden folder, symbolic link or unreadable file";
  EXPECT_EQ(named("clip.mp4").mimeType, "video/mp4");
  EXPECT_EQ(named("beach.jpg").mimeType, "image/jpeg");
  EXPECT_EQ(named("logo.png").mimeType, "image/png");
  EXPECT_EQ(content(named("clip.mp4")), PicturesFolder::kVideo);
  EXPECT_EQ(named("beach.jpg").size, PicturesFolder::kJpeg.size());
}

TEST_F(XdgPhotoLibraryTest, TheListIsNewestFirst) {
  const auto setTime = [](const fs::path& path, int secondsAgo) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
  };
  // The ages of 400, 100, 300 and 200 seconds follow neither the names nor the folders, so only
  // sorting by time gives the expected order: 100, 200, 300, 400.
  setTime(folder.pictures / "beach.jpg", 400);
  setTime(folder.pictures / "logo.png", 100);
  setTime(folder.pictures / "2024" / "holiday" / "clip.mp4", 300);
  setTime(folder.pictures / "2024" / "sunset.JPG", 200);
  std::vector<std::string> order;
  for (const auto& asset : library.allAssets().assets) order.push_back(asset.fileName);
  EXPECT_EQ(order, (std::vector<std::string>{"logo.png", "sunset.JPG", "clip.mp4", "beach.jpg"}));
  EXPECT_GT(named("logo.png").dateMilliseconds, named("beach.jpg").dateMilliseconds);
}

TEST_F(XdgPhotoLibraryTest, IdsAreStableAcrossInstancesAndChangeWithTheContent) {
  const PhotoAsset before = named("beach.jpg");
  EXPECT_EQ(before.id.size(), 32u);
  EXPECT_EQ(before.url(), "assets-library://asset/asset.JPG?id=" + before.id + "&ext=JPG");
  // This library has listed nothing when it is asked, so it has to find the id from the files in
  // the folder.
  XdgPhotoLibrary again({folder.pictures.string()}, nullptr, openDenyingUnreadable);
  EXPECT_EQ(again.assetForURL(*Url::parse(before.url())).asset->id, before.id) << "a new run finds the same id";

  // The name stays and the content grows, so the new id can't come from the path alone.
  PicturesFolder::write(folder.pictures / "beach.jpg", PicturesFolder::kJpeg + "edited");
  const PhotoAsset after = named("beach.jpg");
  EXPECT_NE(after.id, before.id);
  EXPECT_FALSE(library.assetForURL(*Url::parse(before.url())).asset) << "the old id names nothing now";
  EXPECT_EQ(content(after), PicturesFolder::kJpeg + "edited");

  // The same content in two places makes two assets.
  PicturesFolder::write(folder.pictures / "2024" / "beach-copy.jpg", PicturesFolder::kJpeg + "edited");
  // Equal bytes at another path get another id, so the id can't come from the content alone
  // either.
  EXPECT_NE(named("beach-copy.jpg").id, after.id);
}

TEST_F(XdgPhotoLibraryTest, URLsFindTheirAssetAndNoIdReachesOutside) {
  const PhotoAsset logo = named("logo.png");
  PhotoLibrary::Lookup found = library.assetForURL(*Url::parse(logo.url()));
  ASSERT_TRUE(found.asset);
  EXPECT_EQ(found.asset->fileName, "logo.png");

  // The ids are paths that lead out, plain and percent-encoded, an absolute path, two names behind
  // links, and an empty id. The last three are a real id one character short, the same id one too
  // long, and one of the right length that matches nothing, so neither a prefix nor the length is
  // enough.
  for (const std::string id : {std::string("../outside/secret.jpg"), std::string("%2E%2E%2Foutside%2Fsecret.jpg"),
                               (folder.outside / "secret.jpg").string(), std::string("link.jpg"),
                               std::string("linked-folder/inner.jpg"), std::string(""),
                               logo.id.substr(0, 31), logo.id + "0", std::string(32, 'z')}) {
    SCOPED_TRACE(id);
    std::optional<Url> url = Url::parse("assets-library://asset/asset.JPG?id=" + id + "&ext=JPG",
                                        Url::InvalidCharacters::Encode);
    ASSERT_TRUE(url);
    // An id that matches nothing gives no asset and no failure; a failure is kept for a library
    // that could not be looked through.
    PhotoLibrary::Lookup lookup = library.assetForURL(*url);
    EXPECT_FALSE(lookup.asset);
    EXPECT_FALSE(lookup.failure);
  }
  EXPECT_FALSE(library.assetForURL(*Url::parse("assets-library://asset/asset.JPG")).asset);
}

TEST_F(XdgPhotoLibraryTest, AFolderSwappedForALinkAfterTheLookupServesNothing) {
  const PhotoAsset clip = named("clip.mp4");
  // Same file name and content outside, then the folder becomes a link to there.
  fs::create_directories(folder.outside / "holiday");
  // With the same name and bytes behind the link, neither a check of the size nor one of the
  // content could tell the files apart; the read has to notice the link itself.
  fs::copy_file(folder.pictures / "2024" / "holiday" / "clip.mp4", folder.outside / "holiday" / "clip.mp4");
  fs::rename(folder.pictures / "2024" / "holiday", folder.base.path() / "moved-away");
  fs::create_directory_symlink(folder.outside / "holiday", folder.pictures / "2024" / "holiday");
  // The asset was found before the swap, so the read can't rely on what the lookup saw.
  PhotoLibrary::Read read = library.readBytes(clip, 0, clip.size);
  EXPECT_FALSE(read.bytes);
  EXPECT_TRUE(read.failure);
}

TEST_F(XdgPhotoLibraryTest, ByteRangesStopAtTheEnd) {
  const PhotoAsset video = named("clip.mp4");
  const auto range = [&](std::uint64_t offset, std::uint64_t length) {
    PhotoLibrary::Read read = library.readBytes(video, offset, length);
    // "<failed>" keeps a failed read apart from a successful one that has no bytes to give.
    return read.bytes ? std::string(read.bytes->begin(), read.bytes->end()) : "<failed>";
  };
  // Bytes 4 to 11: an MP4 file starts with a four-byte size, and the type follows it.
  EXPECT_EQ(range(4, 8), "ftypmp42");
  // Only 4 of the 100 bytes asked for are left, and those are returned. A start at or past the
  // end, as below, gives an empty result and no failure.
  EXPECT_EQ(range(video.size - 4, 100), "body");
  EXPECT_EQ(range(video.size, 10), "");
  EXPECT_EQ(range(video.size + 50, 10), "");
}

TEST_F(XdgPhotoLibraryTest, AFolderThatCannotBeOpenedFailsAndAMissingOneIsEmpty) {
  XdgPhotoLibrary missing({(folder.base.path() / "no-such-folder").string()});
  EXPECT_TRUE(missing.allAssets().assets.empty());
  EXPECT_FALSE(missing.allAssets().failure);

  XdgPhotoLibrary denied({folder.pictures.string()}, nullptr, [&](int directory, const char* name, int flags) {
    // Denies only the library's top folder, which is recognised by its full path; other names open
    // as usual.
    if (name == folder.pictures.string()) {
      errno = EACCES;
      return -1;
    }
    return ::openat(directory, name, flags);
  });
  PhotoLibrary::Lookup lookup = denied.assetForURL(*Url::parse("assets-library://asset/asset.JPG?id=x&ext=JPG"));
  // The folder could not be read, so the library can't say that the id is unknown and reports a
  // failure instead.
  ASSERT_TRUE(lookup.failure);
  // This is the system's text for EACCES, so the errno of the failed open has to reach the
  // message.
  EXPECT_NE(lookup.failure->find("Permission denied"), std::string::npos);
  EXPECT_TRUE(denied.allAssets().failure);
}

TEST_F(XdgPhotoLibraryTest, APathInsideIsItsAssetAndALinkIsRefused) {
  PhotoLibrary::Lookup inside = library.assetForPath((folder.pictures / "2024" / "sunset.JPG").string());
  ASSERT_TRUE(inside.asset);
  EXPECT_EQ(inside.asset->id, named("sunset.JPG").id);
  // A refused path gives a failure, unlike an unknown id in a URL, which gives neither asset nor
  // failure.
  EXPECT_TRUE(library.assetForPath((folder.pictures / "link.jpg").string()).failure);
  EXPECT_TRUE(library.assetForPath((folder.pictures / "notes.txt").string()).failure);
}

TEST_F(XdgPhotoLibraryTest, AChosenFileFromOutsideJoinsTheLibrary) {
  // Choosing a file by its path is what admits it. The same file can't be reached by putting its
  // path into a URL as an id.
  PhotoLibrary::Lookup chosen = library.assetForPath((folder.outside / "secret.jpg").string());
  ASSERT_TRUE(chosen.asset);
  EXPECT_EQ(content(*chosen.asset), PicturesFolder::kSecret);
  EXPECT_TRUE(library.assetForURL(*Url::parse(chosen.asset->url())).asset);
  // The four assets of the folder and the chosen one.
  EXPECT_EQ(library.allAssets().assets.size(), 5u);
}

TEST_F(XdgPhotoLibraryTest, AKnownUnchangedAssetAnswersWithoutAWalkAndAnythingElseWalksAgain) {
  std::atomic<int> walksInto2024{0};
  XdgPhotoLibrary counting({folder.pictures.string()}, nullptr, [&](int directory, const char* name, int flags) {
    // Counts the openings of 2024 as a folder relative to its parent, which happens once in a full
    // walk, so the counter stands for the number of walks.
    if (std::strcmp(name, "2024") == 0 && (flags & O_DIRECTORY) && directory != AT_FDCWD) ++walksInto2024;
    return openDenyingUnreadable(directory, name, flags);
  });
  // named asks the fixture's own library, so counting still knows nothing and its first lookup has
  // to walk.
  const PhotoAsset logo = named("logo.png");
  ASSERT_TRUE(counting.assetForURL(*Url::parse(logo.url())).asset);
  const int afterFirst = walksInto2024.load();
  EXPECT_EQ(afterFirst, 1);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(counting.assetForURL(*Url::parse(logo.url())).asset);
  EXPECT_EQ(walksInto2024.load(), afterFirst) << "the same file, so no walk";

  PicturesFolder::write(folder.pictures / "2024" / "new.png", PicturesFolder::kPng + "new");
  // Found through the other library again, so the new id is unknown to counting when it is asked.
  const PhotoAsset added = named("new.png");
  EXPECT_TRUE(counting.assetForURL(*Url::parse(added.url())).asset) << "an id not seen yet walks again";
  EXPECT_EQ(walksInto2024.load(), afterFirst + 1);
  // The path is still known but the content is not, so answering from memory without looking at
  // the file would return the wrong asset.
  PicturesFolder::write(folder.pictures / "logo.png", PicturesFolder::kPng + "changed");
  EXPECT_FALSE(counting.assetForURL(*Url::parse(logo.url())).asset) << "a changed file is not the old asset";
}

// What the index must see at the next look after each change to the folders.
struct ChangeCase {
  // Becomes the end of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::function<void(PicturesFolder&)> change;
  std::set<std::string> names;  // the assets' file names after it
};

class PhotoIndexChanges : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(PhotoIndexChanges, TheNextLookSeesThem) {
  PicturesFolder folder;
  XdgPhotoLibrary library{{folder.pictures.string()}, nullptr, openDenyingUnreadable};
  // This listing comes before the change on purpose: it fills the index, and without it the change
  // would simply be part of the first walk.
  ASSERT_EQ(library.allAssets().assets.size(), 4u);
  GetParam().change(folder);
  std::set<std::string> found;
  for (const auto& asset : library.allAssets().assets) found.insert(asset.fileName);
  EXPECT_EQ(found, GetParam().names);
  // And it agrees with a library that walks the folders for the first time.
  XdgPhotoLibrary fresh{{folder.pictures.string()}, nullptr, openDenyingUnreadable};
  // Comparing the ids in order covers what names can't show. A picture rewritten in place keeps
  // its name, so the set of names stays the same, but its id changes.
  std::vector<std::string> kept, walked;
  for (const auto& asset : library.allAssets().assets) kept.push_back(asset.id);
  for (const auto& asset : fresh.allAssets().assets) walked.push_back(asset.id);
  EXPECT_EQ(kept, walked);
}

const auto kAll = std::set<std::string>{"beach.jpg", "logo.png", "clip.mp4", "sunset.JPG"};
// Takes the set by value, so kAll itself is not altered.
std::set<std::string> with(std::set<std::string> names, std::initializer_list<const char*> more) {
  for (const char* name : more) names.insert(name);
  return names;
}
// A name that is not in the set is ignored without an error.
std::set<std::string> without(std::set<std::string> names, std::initializer_list<const char*> less) {
  for (const char* name : less) names.erase(name);
  return names;
}

// Each case lists the complete set of names after its change, so a name left over from before
// fails the test just as a missing one does.
INSTANTIATE_TEST_SUITE_P(
    Folders, PhotoIndexChanges,
    ::testing::Values(
        ChangeCase{"PictureAdded", [](PicturesFolder& f) { PicturesFolder::write(f.pictures / "new.jpg", PicturesFolder::kJpeg + "n"); },
                   with(kAll, {"new.jpg"})},
        ChangeCase{"PictureAddedDeepInside",
                   [](PicturesFolder& f) { PicturesFolder::write(f.pictures / "2024" / "holiday" / "deep.png", PicturesFolder::kPng); },
                   with(kAll, {"deep.png"})},
        ChangeCase{"PictureRemoved", [](PicturesFolder& f) { fs::remove(f.pictures / "2024" / "sunset.JPG"); },
                   without(kAll, {"sunset.JPG"})},
        ChangeCase{"PictureRenamed",
                   [](PicturesFolder& f) { fs::rename(f.pictures / "beach.jpg", f.pictures / "2024" / "shore.jpg"); },
                   with(without(kAll, {"beach.jpg"}), {"shore.jpg"})},
        ChangeCase{"PictureRewrittenInPlaceSameSize",
                   [](PicturesFolder& f) {
                     std::string changed = PicturesFolder::kPng;
                     // Changes one byte and keeps the length, so the size gives no hint of the
                     // change.
                     changed.back() = 'X';
                     // Opening with both in and out keeps the existing file and writes over its
                     // bytes; out alone would truncate it first. No entry in the folder changes.
                     std::fstream(f.pictures / "logo.png", std::ios::in | std::ios::out | std::ios::binary) << changed;
                   },
                   kAll},
        ChangeCase{"TextFileRenamedToAPicture",
                   [](PicturesFolder& f) { fs::rename(f.pictures / "notes.txt", f.pictures / "notes.png"); },
                   with(kAll, {"notes.png"})},
        ChangeCase{"FolderAdded",
                   [](PicturesFolder& f) {
                     // Two levels appear at once and the picture follows directly, possibly before
                     // the index knows the folders. It has to look into a new folder, not just
                     // wait for news from it.
                     fs::create_directories(f.pictures / "2025" / "spring");
                     PicturesFolder::write(f.pictures / "2025" / "spring" / "bloom.jpg", PicturesFolder::kJpeg + "b");
                   },
                   with(kAll, {"bloom.jpg"})},
        ChangeCase{"FolderRemoved", [](PicturesFolder& f) { fs::remove_all(f.pictures / "2024"); },
                   without(kAll, {"clip.mp4", "sunset.JPG"})},
        ChangeCase{"FolderMovedOutAndAnotherIn",
                   [](PicturesFolder& f) {
                     // The old folder lives on elsewhere while a new one takes its name, so what
                     // was remembered under that name must not be carried over.
                     fs::rename(f.pictures / "2024" / "holiday", f.base.path() / "away");
                     fs::create_directories(f.pictures / "2024" / "holiday");
                     PicturesFolder::write(f.pictures / "2024" / "holiday" / "other.mp4", PicturesFolder::kVideo + "o");
                   },
                   with(without(kAll, {"clip.mp4"}), {"other.mp4"})},
        ChangeCase{"FolderMadeHidden",
                   [](PicturesFolder& f) { fs::rename(f.pictures / "2024", f.pictures / ".2024"); },
                   without(kAll, {"clip.mp4", "sunset.JPG"})},
        ChangeCase{"PictureReplacedByALink",
                   [](PicturesFolder& f) {
                     fs::remove(f.pictures / "beach.jpg");
                     // The name stays in the folder and still ends in .jpg, but it is now a link
                     // and has to leave the list.
                     fs::create_symlink(f.outside / "secret.jpg", f.pictures / "beach.jpg");
                   },
                   without(kAll, {"beach.jpg"})},
        ChangeCase{"LibraryFolderReplaced",
                   [](PicturesFolder& f) {
                     // The library's path stays the same while the folder behind it is another
                     // one, so the index has to notice a change of its own root.
                     fs::rename(f.pictures, f.base.path() / "old-pictures");
                     fs::create_directories(f.pictures);
                     PicturesFolder::write(f.pictures / "only.jpg", PicturesFolder::kJpeg + "only");
                   },
                   std::set<std::string>{"only.jpg"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(XdgPhotoLibraryTest, AnUnchangedLibraryIsNotReadAgainAndAChangeReadsOnlyItsFolder) {
  std::atomic<int> opened{0};
  XdgPhotoLibrary counting({folder.pictures.string()}, nullptr, [&](int directory, const char* name, int flags) {
    // Leaves out openings by path from the working directory, such as that of the library folder
    // itself; what remains are openings relative to a folder already open.
    if (directory != AT_FDCWD) ++opened;
    return openDenyingUnreadable(directory, name, flags);
  });
  ASSERT_EQ(counting.allAssets().assets.size(), 4u);
  ASSERT_GT(opened.load(), 0);
  // The counts below hold only if no folder has to be read again for want of a watch.
  ASSERT_EQ(counting.unwatchedFolderCount(), 0u) << "every folder is watched here";
  // The library folder, 2024 and holiday; hidden and linked folders are not watched.
  EXPECT_EQ(counting.watchedFolderCount(), 3u);
  // Forgets the openings of the first walk, so that only later ones are counted.
  opened = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(counting.assets(1, 2).assets.size(), 2u);
  EXPECT_EQ(opened.load(), 0) << "nothing below the library folder is opened";

  PicturesFolder::write(folder.pictures / "2024" / "holiday" / "more.png", PicturesFolder::kPng + "more");
  ASSERT_EQ(counting.allAssets().assets.size(), 5u);
  // The way down to the changed folder (2024, holiday) and the new picture; nothing else.
  EXPECT_EQ(opened.load(), 3);
}

TEST_F(XdgPhotoLibraryTest, APartOfTheListIsTheListsSlice) {
  // Adds 20 pictures to the 4 that are there, which makes the 24 that the offsets below are chosen
  // around.
  for (int i = 0; i < 20; ++i) {
    PicturesFolder::write(folder.pictures / ("p" + std::to_string(i) + ".png"), PicturesFolder::kPng + std::to_string(i));
  }
  std::vector<std::string> all;
  for (const auto& asset : library.allAssets().assets) all.push_back(asset.id);
  ASSERT_EQ(all.size(), 24u);
  // Covers slices inside the list, across its end, at its end and past it. A limit of 0 gives
  // nothing, while no limit gives all the rest.
  for (auto [offset, limit] : std::vector<std::pair<std::size_t, std::optional<std::size_t>>>{
           {0, 5}, {3, 7}, {18, 10}, {20, std::nullopt}, {23, 1}, {24, 3}, {30, 2}, {0, 0}, {5, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(offset));
    std::vector<std::string> part;
    for (const auto& asset : library.assets(offset, limit).assets) part.push_back(asset.id);
    // Both ends are held to the size of the list. {18, 10} gives 18 to 24, six assets; {30, 2}
    // gives 24 to 24, an empty slice.
    const std::size_t from = std::min(offset, all.size());
    const std::size_t to = limit ? std::min(all.size(), from + *limit) : all.size();
    EXPECT_EQ(part, std::vector<std::string>(all.begin() + from, all.begin() + to));
  }
}

TEST_F(XdgPhotoLibraryTest, LookupsFromSeveralThreadsAgree) {
  const std::string url = named("logo.png").url();
  std::vector<std::thread> threads;
  // The threads only count what they find, and the check comes after they have ended: 4 threads
  // with 10 lookups each make 40.
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        if (library.assetForURL(*Url::parse(url)).asset) ++found;
      }
    });
  }
  // A thread that is still joinable when the vector is destroyed would end the process, and the
  // count is final only after the last join.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 40);
}

}  // namespace
}  // namespace pelmora
