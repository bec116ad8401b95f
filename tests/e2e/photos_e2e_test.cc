// The photo library end to end: pelmora.photos and pelmora.file in a real WebKitGTK page over
// the XDG backend on a Pictures folder made at test time (nested folders, a video, links that
// point outside, an unreadable file), with the File and Photos services from config.xml.

#include "fakes/pictures_folder.h"
#include "harness.h"
#include "platform/linux/photos/photo_library_xdg.h"
#include "platform/thread_pool_queue.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;
using testing::PicturesFolder;

// Runs the photo calls in a real page over a Pictures folder made for each test, and compares what
// the page reports with the names and bytes the folder is known to hold. The fixture sets the
// files' ages, plugs the library into the host and starts it; host.scenario then runs a page
// function and returns its result as JSON. Picking cannot work that way, because the page's
// promise stays open until the GTK dialog is answered. That test starts the script under a name,
// drives the dialog from C++ and then reads e2e.results.
constexpr char kPhotosConfig[] =
    "<widget id=\"org.pelmora.e2e.photos\">"
    "<content src=\"photos.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "<feature name=\"Photos\"><param name=\"ios-package\" value=\"PLMPhotos\"/></feature>"
    "</widget>";

// Root reads files whatever their mode: the unreadable picture is refused here as well.
int openDenyingUnreadable(int directory, const char* name, int flags) {
  // Fails the way openat does, with -1 and errno set, so the library meets an ordinary permission
  // error. The match is on the bare name, relative to the directory already opened.
  if (std::strcmp(name, "unreadable.jpg") == 0) {
    errno = EACCES;
    return -1;
  }
  return ::openat(directory, name, flags);
}

class PhotosE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Oldest to newest: beach, clip, sunset, logo.
    const auto age = [](const fs::path& path, int seconds) {
      // Files created together could share nearly the same time; steps of 100 seconds make the
      // newest-first order certain.
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
    };
    age(pictures.pictures / "beach.jpg", 400);
    age(pictures.pictures / "2024" / "holiday" / "clip.mp4", 300);
    age(pictures.pictures / "2024" / "sunset.JPG", 200);
    age(pictures.pictures / "logo.png", 100);
    host.platform.photoLibrary = &library;
    ASSERT_TRUE(host.start());
  }

  // The order of these members matters: the library takes the folder's path and a pointer to the
  // queue, and the host a pointer to the library. Destruction runs in reverse, so the host goes
  // first and each thing pointed to outlives its user.
  PicturesFolder pictures;
  ThreadPoolQueue lookups;  // where the chosen file is looked up, as in the host
  XdgPhotoLibrary library{{pictures.pictures.string()}, nullptr, openDenyingUnreadable, &lookups};
  E2EApp host{AppOptions(kPhotosConfig).withSandbox().withRunner("photosE2E")};
};

TEST_F(PhotosE2E, ThePageListsReadsAndDescribesEveryPictureAndVideoNewestFirst) {
  const Json assets = host.scenario("listing", "photosE2E.listing()");
  ASSERT_TRUE(assets.is_array());
  std::vector<std::string> names;
  for (const Json& asset : assets) names.push_back(asset["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"logo.png", "sunset.JPG", "clip.mp4", "beach.jpg"}))
      << "no link out, no unreadable file, no hidden thumbnail, no text file";

  const Json& clip = assets[2];
  EXPECT_EQ(clip["type"], "video/mp4");
  EXPECT_EQ(clip["size"], PicturesFolder::kVideo.size());
  EXPECT_EQ(clip["filesystem"], "assets-library");
  EXPECT_EQ(clip["isFile"], true);
  const std::string url = clip["nativeURL"];
  EXPECT_TRUE(url.starts_with("assets-library://asset/asset.MP4?id=")) << url;
  EXPECT_TRUE(url.ends_with("&ext=MP4")) << url;
  // The prefix cut off ends after the first of the two slashes, so the path keeps the second one
  // and begins "/asset/asset.MP4?id=".
  EXPECT_EQ(clip["fullPath"], url.substr(std::string("assets-library:/").size()));
  EXPECT_EQ(clip["range"], "ftyp");
  EXPECT_GT(clip["lastModifiedDate"].get<double>(), assets[3]["lastModifiedDate"].get<double>());

  auto latin1 = [](const std::string& bytes) {
    // readAsBinaryString gives one character per byte; JSON carries them as UTF-8.
    std::string text;
    for (unsigned char c : bytes) {
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        // A byte from 0x80 up becomes two: the top two bits go into the first, the low six into
        // the second. 0xFF gives C3 BF, and 0x89 gives C2 89.
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return text;
  };
  EXPECT_EQ(assets[0]["content"], latin1(PicturesFolder::kPng));
  EXPECT_EQ(assets[2]["content"], latin1(PicturesFolder::kVideo));
  EXPECT_EQ(assets[3]["content"], latin1(PicturesFolder::kJpeg));
  EXPECT_EQ(assets[0]["type"], "image/png");
  EXPECT_EQ(assets[3]["type"], "image/jpeg");

  // Two assets after skipping one: sunset.JPG and clip.mp4, at positions 1 and 2 of the full
  // listing.
  const Json firstTwo = host.scenario("page", "photosE2E.page(2, 1)");
  ASSERT_EQ(firstTwo.size(), 2u);
  EXPECT_EQ(firstTwo[0], assets[1]["nativeURL"]);
  EXPECT_EQ(firstTwo[1], assets[2]["nativeURL"]);
}

TEST_F(PhotosE2E, IdsThatNameNothingOrPointOutsideFindNothing) {
  // In turn: a well-formed id that belongs to no asset, a path out of the folder with its slashes
  // encoded, the same path in plain form, and the name of a link.
  for (const std::string& id : {std::string("0123456789abcdef0123456789abcdef"), std::string("..%2Foutside%2Fsecret.jpg"),
                               std::string("../../outside/secret.jpg"), std::string("link.jpg")}) {
    SCOPED_TRACE(id);
    const Json answer = host.scenario("hostile", "photosE2E.hostile('assets-library://asset/asset.JPG?id=" + id + "&ext=JPG')");
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["file"]["error"]["code"], 1) << answer.dump();
    EXPECT_EQ(answer["read"]["error"]["code"], 1) << answer.dump();
    EXPECT_EQ(answer["write"]["error"]["code"], 6) << answer.dump();
    EXPECT_EQ(answer["fetch"]["ok"], 404) << answer.dump();
    // Searches the whole answer, so the outside file's text is noticed in whichever field it might
    // turn up.
    EXPECT_EQ(answer.dump().find("secret outside"), std::string::npos);
  }
}

TEST_F(PhotosE2E, TheNewestAssetCopiesIntoTheDocumentsAndTheLoaderServesAssets) {
  const Json copy = host.scenario("copy", "photosE2E.copyNewest('logo-copy.png')");
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(copy["fullPath"], "/logo-copy.png");
  EXPECT_EQ(readFile(fs::path(host.documents()) / "logo-copy.png"), PicturesFolder::kPng);
  EXPECT_EQ(copy["content"], copy["stillThere"]);
  EXPECT_TRUE(fs::exists(pictures.pictures / "logo.png")) << "the asset stays in the library";

  const Json newest = host.scenario("newest", "photosE2E.page(1, 0)");
  ASSERT_EQ(newest.size(), 1u);
  const std::string local = "plmfile://localhost/assets-library" + newest[0].get<std::string>().substr(std::string("assets-library:/").size());
  const Json fetched = host.scenario("fetched", "photosE2E.fetched(" + Json(local).dump() + ")");
  ASSERT_TRUE(fetched.is_object());
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["type"], "image/png");
  // U+0089 (two bytes of UTF-8 in the JSON), then "PNG\r\n" ... "png body".
  EXPECT_TRUE(fetched["content"].get<std::string>().starts_with("\xC2\x89PNG")) << fetched.dump();
  EXPECT_TRUE(fetched["content"].get<std::string>().ends_with("png body")) << fetched.dump();
}

// The chooser on screen: without a portal, GtkFileChooserNative shows GTK's own dialog.
GtkWidget* visibleChooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    // Hidden dialogs are skipped, so one that was already answered but still exists is not taken
    // for the new one.
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(windows);
  return found;
}

// Answers the chooser the page opened: chooses `path`, or cancels without one.
void answerChooser(const std::optional<fs::path>& path) {
  GtkWidget* dialog = nullptr;
  // Waiting here also runs the main loop, which the page needs to get as far as opening the
  // dialog. A failed assertion leaves only this helper, and the calling test goes on to its own
  // wait.
  ASSERT_TRUE(runUntil([&] { return (dialog = visibleChooser()) != nullptr; }, 20)) << "no chooser appeared";
  if (!path) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return;
  }
  const auto selected = [&] {
    // The name is a fresh copy to be freed, or null while nothing is selected, which counts as not
    // yet chosen.
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool same = chosen && path->string() == chosen;
    g_free(chosen);
    return same;
  };
  // GTK's dialog loads its folder in the background and may drop a selection made while it does
  // (seen on a loaded machine), so the choice is made again until it holds, as a person would.
  bool chosen = false;
  for (int attempt = 0; attempt < 20 && !chosen; ++attempt) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path->c_str());
    chosen = runUntil(selected, 1);
  }
  ASSERT_TRUE(chosen) << "the chooser did not select " << *path;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}

TEST_F(PhotosE2E, PickShowsTheSystemChooserAndAnswersTheChosenAsset) {
  host.log.clear();
  const std::string pick =
      "pelmora.photos.pick().then(async (e) => e && {url: e.nativeURL, content: await e.readAsBinaryString(), "
      "name: (await e.file()).name})";
  // Listed before any pick, so the chosen asset's address can be compared with one the library
  // gave out independently.
  const Json listed = host.scenario("listed", "photosE2E.page(10, 0)");

  // The script returns 'started' at once and leaves the promise pending; waiting for its result
  // here would block, as the dialog is answered only by the next line.
  host.evaluate("photosE2E.run('inside', () => " + pick + "); 'started'");
  answerChooser(pictures.pictures / "2024" / "sunset.JPG");
  ASSERT_TRUE(host.waitFor("e2e.results.inside.done", 20));
  const Json inside = Json::parse(host.json("e2e.results.inside.value"), nullptr, false);
  ASSERT_TRUE(inside.is_object()) << host.json("e2e.results.inside");
  EXPECT_EQ(inside["name"], "sunset.JPG");
  // The picture's bytes FF D9 arrive as the characters U+00FF and U+00D9, which are C3 BF and C3
  // 99 in UTF-8.
  EXPECT_TRUE(inside["content"].get<std::string>().ends_with("jpeg body\xC3\xBF\xC3\x99other")) << inside.dump();
  EXPECT_NE(std::find(listed.begin(), listed.end(), inside["url"]), listed.end()) << "the same asset as listed";

  host.evaluate("photosE2E.run('cancelled', () => " + pick + "); 'started'");
  answerChooser(std::nullopt);
  ASSERT_TRUE(host.waitFor("e2e.results.cancelled.done", 20));
  // The exact text matters: a cancelled pick succeeds with null, and an error entry would make the
  // comparison fail.
  EXPECT_EQ(host.json("e2e.results.cancelled"), R"({"done":true,"value":null})");

  host.evaluate("photosE2E.run('outside', () => " + pick + "); 'started'");
  // This file lies outside the Pictures folder; here it is reached by the user's choice and not by
  // an id the page made up.
  answerChooser(pictures.outside / "secret.jpg");
  ASSERT_TRUE(host.waitFor("e2e.results.outside.done", 20));
  const Json outside = Json::parse(host.json("e2e.results.outside.value"), nullptr, false);
  EXPECT_EQ(outside["name"], "secret.jpg") << "a file the user hands over is served";
  // The log was cleared at the top of the test, so this covers all three picks and the listing.
  EXPECT_TRUE(host.log.startingWith("THREAD WARNING: ['Photos']").empty())
      << "the chooser is built after the call, the chosen file looked up in the background";
}

}  // namespace
}  // namespace pelmora::e2e
