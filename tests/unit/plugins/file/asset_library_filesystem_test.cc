// The photo library file system over a photo library in memory: entries, the fixed refusals,
// byte ranges, metadata, answers from the background queue, and copies into a local file system.

#include "fakes/fake_photo_library.h"
#include "fakes/file_test_host.h"
#include "plugins/file/asset_library_filesystem.h"
#include "plugins/file/file_error.h"
#include "plugins/file/local_filesystem.h"

#include <gtest/gtest.h>

#include <limits>

namespace pelmora {
namespace {

using testing::codeOf;
using testing::FakePhotoLibrary;
using testing::FileTestHost;

// Thirty bytes in three runs of ten, so an expected text shows its offsets: digits are 0 to 9, a
// to j are 10 to 19, K to T are 20 to 29. Changing the length also changes the size of 30 in the
// metadata test and most rows of the range table.
constexpr char kContent[] = "0123456789abcdefghijKLMNOPQRST";

class AssetLibraryFilesystemTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so lookups and a failure set on the library do
  // not carry over. The last argument is the number that metadata later returns as
  // lastModifiedDate.
  AssetLibraryFilesystemTest() {
    asset = library.add("IMG_0001.JPG", "image/jpeg", kContent, 1700000000123);
  }

  PLMFilesystemURL urlOf(const PhotoAsset& item) const { return PLMFilesystemURL(item.url()); }

  // The starting values mark a callback that never ran: -1 is none of the codes the tests expect,
  // and answered turns true only inside the callback.
  struct Read {
    std::optional<Bytes> data;
    std::optional<std::string> mimeType;
    int code = -1;
    bool answered = false;
    std::string text() const { return data ? std::string(data->begin(), data->end()) : "<none>"; }
  };
  // Checks that nothing is answered before the background queue runs, then runs it and returns
  // what the callback stored. The callback holds a reference to the local outcome, so the queue
  // has to be run before this method returns.
  Read read(const PLMFilesystemURL& url, std::int64_t start, std::int64_t end) {
    Read outcome;
    fs->readFileAtURL(url, start, end, [&](std::optional<Bytes> data, std::optional<std::string> type, std::int32_t code) {
      outcome = Read{std::move(data), std::move(type), code, true};
    });
    EXPECT_FALSE(outcome.answered) << "the library is asked on the background queue";
    host.background.runAllOnWorker();
    return outcome;
  }
  // The same two steps as read(), for metadata. An empty optional means that no answer came, so
  // callers assert on it before they look inside.
  std::optional<PLMPluginResult> metadata(const PLMFilesystemURL& url) {
    std::optional<PLMPluginResult> answer;
    fs->getFileMetadataForURL(url, [&](PLMPluginResult result) { answer = result; });
    EXPECT_FALSE(answer) << "the library is asked on the background queue";
    host.background.runAllOnWorker();
    return answer;
  }

  // The order of these members matters: fs is given the addresses of library and of the host's
  // background queue, so both are declared before it and are destroyed after it.
  FileTestHost host;
  FakePhotoLibrary library;
  PhotoAsset asset;
  // Held by shared_ptr because copyFileToURL is handed the source file system itself, both here
  // and when a local file system copies from it.
  std::shared_ptr<PLMAssetLibraryFilesystem> fs =
      std::make_shared<PLMAssetLibraryFilesystem>("assets-library", &library, &host.background);
};

// No asset has the id X, yet both forms resolve. The query counts as part of fullPath and name,
// and nativeURL comes out in the assets-library form even when the plmfile form was given.
TEST_F(AssetLibraryFilesystemTest, EntriesComeFromThePathAloneInBothURLForms) {
  for (const std::string text : {std::string("plmfile://localhost/assets-library/asset/asset.JPG?id=X&ext=JPG"),
                                 std::string("assets-library://asset/asset.JPG?id=X&ext=JPG")}) {
    SCOPED_TRACE(text);
    const PLMPluginResult result = fs->entryForLocalURI(PLMFilesystemURL(text));
    ASSERT_EQ(result.status(), PLMCommandStatus::OK);
    const Json& entry = *result.message();
    EXPECT_EQ(entry["fullPath"], "/asset/asset.JPG?id=X&ext=JPG");
    EXPECT_EQ(entry["name"], "asset.JPG?id=X&ext=JPG");
    EXPECT_EQ(entry["isFile"], true);
    EXPECT_EQ(entry["isDirectory"], false);
    EXPECT_EQ(entry["filesystemName"], "assets-library");
    EXPECT_EQ(entry["nativeURL"], "assets-library://asset/asset.JPG?id=X&ext=JPG");
  }
  EXPECT_EQ(library.lookups, 0) << "resolving does not ask the library";
}

TEST_F(AssetLibraryFilesystemTest, ModifyingAndListingOperationsAreRefusedWithFixedAnswers) {
  const PLMFilesystemURL url = urlOf(asset);
  // A missing or non-text message becomes "", so a wrong answer shows up as a failed comparison
  // and not as an exception from get.
  auto text = [](const PLMPluginResult& r) { return r.message() && r.message()->is_string() ? r.message()->get<std::string>() : ""; };
  PLMPluginResult getFile = fs->getFileForURL(url, "x", Json());
  EXPECT_EQ(getFile.status(), PLMCommandStatus::MalformedURL);
  EXPECT_EQ(text(getFile), "getFile not supported for assets-library URLs.");
  PLMPluginResult readEntries = fs->readEntriesAtURL(url);
  EXPECT_EQ(readEntries.status(), PLMCommandStatus::MalformedURL);
  EXPECT_EQ(text(readEntries), "readEntries not supported for assets-library URLs.");
  PLMPluginResult removeRecursively = fs->recursiveRemoveFileAtURL(url);
  EXPECT_EQ(removeRecursively.status(), PLMCommandStatus::MalformedURL);
  EXPECT_EQ(text(removeRecursively), "removeRecursively not supported for assets-library URLs.");
  // From here on the refusals carry a numeric code in place of a text, and setMetadata below
  // carries no message whatever.
  EXPECT_EQ(codeOf(fs->removeFileAtURL(url)), INVALID_MODIFICATION_ERR);
  EXPECT_EQ(codeOf(fs->writeToFileAtURL(url, Bytes{}, false)), NO_MODIFICATION_ALLOWED_ERR);
  EXPECT_EQ(codeOf(fs->truncateFileAtURL(url, 0)), NO_MODIFICATION_ALLOWED_ERR);
  EXPECT_EQ(codeOf(fs->getParentForURL(url)), NOT_READABLE_ERR);
  PLMPluginResult setMetadata = fs->setMetadataForURL(url, Json::object());
  EXPECT_EQ(setMetadata.status(), PLMCommandStatus::Error);
  EXPECT_FALSE(setMetadata.message());
  std::optional<PLMPluginResult> copied;
  // The library is both source and destination here. The refusal comes at once, since the queue is
  // not run before the callback's result is asserted.
  fs->copyFileToURL(url, "x", fs, url, true, [&](PLMPluginResult r) { copied = r; });
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(*copied), INVALID_MODIFICATION_ERR);
  EXPECT_EQ(library.lookups, 0);
}

// The end is exclusive, and -1 stands for the end of the asset.
struct RangeCase {
  const char* name;
  std::int64_t start;
  std::int64_t end;
  const char* expected;
};

// Adds GetParam() to the fixture above, so each row starts with its own library and asset.
class AssetRanges : public AssetLibraryFilesystemTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(AssetRanges, ReadTheBytesAsked) {
  const Read outcome = read(urlOf(asset), GetParam().start, GetParam().end);
  ASSERT_TRUE(outcome.answered);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.text(), GetParam().expected);
  EXPECT_EQ(outcome.mimeType, "image/jpeg");
}

// 10 to 20 gives ten bytes, a to j. An end equal to the start does not give an empty read: 5 to 5
// returns the 25 bytes from offset 5 on. In huge_span, end minus start does not fit in 64 signed
// bits, so the start has to be raised to zero before a length is computed. The row names become
// test names and must be unique, with only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ranges, AssetRanges,
    ::testing::Values(RangeCase{"ten_to_twenty", 10, 20, "abcdefghij"},
                      RangeCase{"whole", 0, -1, "0123456789abcdefghijKLMNOPQRST"},
                      RangeCase{"from_start_to_the_end", 25, -1, "PQRST"},
                      RangeCase{"zero_length_reads_the_rest", 5, 5, "56789abcdefghijKLMNOPQRST"},
                      RangeCase{"past_the_end", 28, 100, "ST"}, RangeCase{"start_beyond_the_end", 40, -1, ""},
                      RangeCase{"negative_start_reads_from_zero", -3, 4, "0123"},
                      RangeCase{"huge_span", std::numeric_limits<std::int64_t>::min(), 2, "01"},
                      RangeCase{"huge_end", 29, std::numeric_limits<std::int64_t>::max(), "T"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AssetLibraryFilesystemTest, TheLocalFormReadsTheSameAsset) {
  const Read outcome =
      read(PLMFilesystemURL("plmfile://localhost/assets-library/asset/asset.JPG?id=" + asset.id + "&ext=JPG"), 0, 4);
  EXPECT_EQ(outcome.text(), "0123");
}

// An unknown id and a URL without any id give the same code. The failure is set after those two
// reads, so that they meet a working library; a failing library must be told apart from a missing
// asset.
TEST_F(AssetLibraryFilesystemTest, AMissingAssetReadsCodeOneAndAFailingLibraryCodeTwo) {
  EXPECT_EQ(read(PLMFilesystemURL("assets-library://asset/asset.JPG?id=NOPE&ext=JPG"), 0, -1).code, NOT_FOUND_ERR);
  EXPECT_EQ(read(PLMFilesystemURL("assets-library://asset/asset.JPG"), 0, -1).code, NOT_FOUND_ERR);
  library.setFailure("Permission denied");
  const Read failed = read(urlOf(asset), 0, -1);
  EXPECT_EQ(failed.code, SECURITY_ERR);
  EXPECT_FALSE(failed.data);
  EXPECT_TRUE(host.log.contains("Error: Permission denied"));
}

// The whole object is compared, so an extra key fails as well. The name is the one stored in the
// library, while fullPath keeps the asset.JPG of the URL. The size of 30 is the length of
// kContent.
TEST_F(AssetLibraryFilesystemTest, MetadataDescribesTheAsset) {
  const std::optional<PLMPluginResult> answer = metadata(urlOf(asset));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status(), PLMCommandStatus::OK);
  EXPECT_EQ(*answer->message(), (Json{{"size", 30},
                                      {"fullPath", "/asset/asset.JPG?id=ID1&ext=JPG"},
                                      {"name", "IMG_0001.JPG"},
                                      {"type", "image/jpeg"},
                                      {"lastModifiedDate", 1700000000123}}));
}

// Both answers have the status IOError and differ only in the message: a number for the missing
// asset, the library's own text for the failure.
TEST_F(AssetLibraryFilesystemTest, MetadataOfAMissingAssetIsIOErrorOneAndOfAFailingLibraryItsText) {
  std::optional<PLMPluginResult> missing = metadata(PLMFilesystemURL("assets-library://asset/asset.JPG?id=X&ext=JPG"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(*missing), NOT_FOUND_ERR);
  library.setFailure("Permission denied");
  std::optional<PLMPluginResult> denied = metadata(urlOf(asset));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status(), PLMCommandStatus::IOError);
  EXPECT_EQ(*denied->message(), "Permission denied");
}

// With no library and no queue given, both callbacks run before the calls return, so there is no
// queue to run here.
TEST_F(AssetLibraryFilesystemTest, WithoutALibraryEveryAssetIsMissing) {
  auto bare = std::make_shared<PLMAssetLibraryFilesystem>("assets-library");
  int code = -1;
  bare->readFileAtURL(urlOf(asset), 0, -1, [&](auto, auto, std::int32_t c) { code = c; });
  EXPECT_EQ(code, NOT_FOUND_ERR);
  std::optional<PLMPluginResult> answer;
  bare->getFileMetadataForURL(urlOf(asset), [&](PLMPluginResult r) { answer = r; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(codeOf(*answer), NOT_FOUND_ERR);
}

// The destination file system is the one called, and the library is passed to it as the source.
// With copy false a local source would go away, but here the asset must still be readable
// afterwards.
TEST_F(AssetLibraryFilesystemTest, CopyingOrMovingIntoALocalFolderWritesTheWholeAssetAndLeavesItInTheLibrary) {
  auto local = std::make_shared<PLMLocalFilesystem>("persistent", host.documents(), host.files);
  std::filesystem::create_directories(host.documents() + "/pics");
  const PLMFilesystemURL folder("plmfile://localhost/persistent/pics");
  for (bool copy : {true, false}) {
    // Separate names keep the second pass from meeting the file written by the first.
    const std::string name = copy ? "copied.jpg" : "moved.jpg";
    std::optional<PLMPluginResult> answer;
    local->copyFileToURL(folder, name, fs, urlOf(asset), copy, [&](PLMPluginResult r) { answer = r; });
    // The answer arrives only after the queue has run, because the bytes come from the library.
    host.background.runAllOnWorker();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status(), PLMCommandStatus::OK);
    EXPECT_EQ((*answer->message())["fullPath"], "/pics/" + name);
    EXPECT_EQ(FileTestHost::readText(host.documents() + "/pics/" + name), kContent);
    EXPECT_EQ(read(urlOf(asset), 0, -1).text(), kContent) << "the asset stays in the library";
  }
}

}  // namespace
}  // namespace pelmora
