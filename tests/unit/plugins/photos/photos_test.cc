/*
 * Runs the PLMPhotos commands "list" and "pick" against a fake photo library and searches the
 * callback scripts for the expected results. A command goes from the queue to a background worker
 * and back over the run loop, and the fixture's call() takes it through those stages in that
 * order. The fixture starts with five pictures, ID1 to ID5, whose times rise with their number, so
 * ID5 is the newest and the next asset added becomes ID6.
 */
#include "plugins/photos/photos.h"

#include "fakes/fake_photo_library.h"
#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

class PhotosTest : public ::testing::Test {
 protected:
  PhotosTest() {
    // The platform gets its library before the controller is created from it.
    host.platform.photoLibrary = &library;
    host.controller = PLMViewController::create(host.platform, PLMViewController::Options{host.package->path(), {}, std::nullopt});
    host.controller->setWebViewEngine(host.engine);
    host.mapService("Photos", "PLMPhotos");
    for (int i = 1; i <= 5; ++i) {
      library.add("IMG_" + std::to_string(i) + ".jpg", "image/jpeg", "bytes", 1000 * i);
    }
  }
  // The single result of one call, after the background work ran.
  std::string call(const std::string& entry) {
    // The callback list grows over the whole test, so the new result is recognised by the count
    // before the call plus one.
    const std::size_t before = host.callbacks().size();
    host.queue().enqueueCommandBatch("[" + entry + "]");
    host.queue().executePending();
    // The worker goes first, since the result it produces reaches the page through the run loop
    // afterwards.
    host.background.runAllOnWorker();
    host.runLoop.runUntilIdle();
    const auto callbacks = host.callbacks();
    EXPECT_EQ(callbacks.size(), before + 1);
    return callbacks.empty() ? "" : callbacks.back();
  }
  // The ids named by the nativeURLs of a result, in order.
  static std::vector<std::string> ids(const std::string& callback) {
    std::vector<std::string> found;
    // Each id stands between "?id=" and the next '&'. In "asset.JPG?id=ID5&ext=JPG" the text
    // starts 4 characters after the match and gives "ID5".
    for (std::size_t at = callback.find("?id="); at != std::string::npos; at = callback.find("?id=", at + 1)) {
      found.push_back(callback.substr(at + 4, callback.find('&', at) - at - 4));
    }
    return found;
  }

  // Declared before the host, so it is destroyed after it; the host's platform holds a pointer to
  // it.
  testing::FakePhotoLibrary library;
  testing::TestHost host;
};

TEST_F(PhotosTest, ListAnswersEntriesNewestFirstWithinLimitAndOffset) {
  // A null limit means no limit, and offset 0 starts at the newest.
  const std::string all = call(R"(["P1","Photos","list",[null,0]])");
  EXPECT_NE(all.find("'P1',1,"), std::string::npos) << all;
  // Each entry twice: fullPath/name and nativeURL.
  std::vector<std::string> order = ids(all);
  // std::unique removes equal neighbours only. That is enough here, because the repeated ids of
  // one entry stand next to each other.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"ID5", "ID4", "ID3", "ID2", "ID1"}));

  // Limit 2 and offset 1 skip ID5 and give ID4 and ID3. An offset past the end or a limit of 0
  // gives no entries.
  std::vector<std::string> page = ids(call(R"(["P2","Photos","list",[2,1]])"));
  page.erase(std::unique(page.begin(), page.end()), page.end());
  EXPECT_EQ(page, (std::vector<std::string>{"ID4", "ID3"}));
  EXPECT_TRUE(ids(call(R"(["P3","Photos","list",[3,10]])")).empty());
  EXPECT_TRUE(ids(call(R"(["P4","Photos","list",[0,0]])")).empty());
}

// The entry's name is built from the id and the upper-case extension, so "clip" appears nowhere in
// it. The fixture has five assets already, hence ID6.
TEST_F(PhotosTest, TheEntryIsAnAssetsLibraryFile) {
  const PhotoAsset asset = library.add("clip.mp4", "video/mp4", "v", 99);
  EXPECT_EQ(PLMPhotos::entryForAsset(asset), (Json{{"isFile", true},
                                                   {"isDirectory", false},
                                                   {"name", "asset.MP4?id=ID6&ext=MP4"},
                                                   {"fullPath", "/asset/asset.MP4?id=ID6&ext=MP4"},
                                                   {"filesystemName", "assets-library"},
                                                   {"nativeURL", "assets-library://asset/asset.MP4?id=ID6&ext=MP4"}}));
}

// Negative numbers, strings and fractions are refused with status 9 before any listing. A failure
// of the library itself has status 6 and passes on the library's own text.
TEST_F(PhotosTest, BadArgumentsAndAFailingLibraryAreErrors) {
  for (const std::string args : {"[-1,0]", "[1,-2]", "[\"5\",0]", "[1.5,0]", "[null,\"x\"]"}) {
    EXPECT_NE(call(R"(["B","Photos","list",)" + args + "]").find("'B',9,"), std::string::npos) << args;
  }
  library.setFailure("Permission denied");
  const std::string denied = call(R"(["D","Photos","list",[]])");
  EXPECT_NE(denied.find("'D',6,\"Permission denied\""), std::string::npos) << denied;
}

TEST_F(PhotosTest, PickAnswersTheChosenEntryNullOnCancelAndTheFailure) {
  const PhotoAsset chosen = library.add("chosen.png", "image/png", "p", 5);
  library.setPicked(PhotoLibrary::Lookup{chosen, std::nullopt});
  EXPECT_NE(call(R"(["K1","Photos","pick",[]])").find("assets-library://asset/asset.PNG?id=ID6&ext=PNG"),
            std::string::npos);
  // A lookup with neither an asset nor an error means the user cancelled, which is a success with
  // null and not an error.
  library.setPicked(PhotoLibrary::Lookup{});
  EXPECT_NE(call(R"(["K2","Photos","pick",[]])").find("'K2',1,null"), std::string::npos);
  library.setPicked(PhotoLibrary::Lookup{std::nullopt, "The chosen file is not a picture or video."});
  EXPECT_NE(call(R"(["K3","Photos","pick",[]])").find("'K3',6,\"The chosen file is not a picture or video.\""),
            std::string::npos);
  // One picker per command, whatever its outcome.
  EXPECT_EQ(library.picks, 3);
}

// Neither the worker nor the run loop is run, so both commands must be answered while the queue
// executes them.
TEST(PhotosWithoutLibrary, AnswersAnError) {
  testing::TestHost host;
  host.mapService("Photos", "PLMPhotos");
  host.queue().enqueueCommandBatch(R"([["N","Photos","list",[]],["M","Photos","pick",[]]])");
  host.queue().executePending();
  const auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 2u);
  for (const auto& callback : callbacks) {
    EXPECT_NE(callback.find(",9,\"This device has no photo library.\""), std::string::npos) << callback;
  }
}

}  // namespace
}  // namespace pelmora
