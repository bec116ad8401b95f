// The file service end to end: the real page library's pelmora.file in a real WebKitGTK page,
// the File service started from config.xml, the POSIX file manager on a private sandbox in a
// temporary folder, and the "plmfile" loader serving fetch() and <img> of the start page (a
// "file:" page).

#include "e2e_host.h"
#include "fakes/temp_folder.h"
#include "platform/linux/files/file_manager_posix.h"
#include "platform/sandbox_directories.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <thread>
#include <vector>
#include <optional>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kFileConfig[] =
    "<widget id=\"org.pelmora.e2e.file\">"
    "<content src=\"file.html\"/>"
    "<feature name=\"File\"><param name=\"ios-package\" value=\"PLMFile\"/>"
    "<param name=\"onload\" value=\"true\"/></feature>"
    "</widget>";

// The fetch test looks for the word "secret" in each body, so this text has to contain it.
constexpr char kSecret[] = "secret outside the persistent root";

// Text that is not JSON, such as the "undefined" that json() gives when no answer came, yields a
// discarded value instead of an exception.
Json parsed(const std::string& text) { return Json::parse(text, nullptr, false); }


class FileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox needs the host's package path, so it can only be built here, once `host` exists.
    sandbox.emplace((home.path() / "home").string(), host.packagePath());
    ASSERT_TRUE(sandbox->ensureCreated());
    // Items a traversal would reach if it got out of Documents (the persistent root).
    std::ofstream(home.path() / "home" / "secret.txt") << kSecret;
    std::ofstream(home.path() / "home" / "Library" / "secret.txt") << kSecret;
    host.platform.fileManager = &fileManager;
    host.platform.sandbox = &*sandbox;
    // The host built its first controller in its own constructor, before the file manager and the
    // sandbox were set. Without a new one over the changed platform, start() would load a
    // controller created without them.
    host.recreateController();
    ASSERT_TRUE(host.start());
  }

  fs::path documents() const { return sandbox->documentsDirectory(); }

  // Runs `scenario` (a page expression giving a Promise) as fileE2E.run and answers its value;
  // a rejected scenario fails the test.
  Json scenario(const std::string& key, const std::string& expression, double seconds = 60) {
    // The trailing 'started' gives evaluate() a string at once instead of a promise; the outcome
    // is then polled for below. `key` is pasted between single quotes, so it must not contain one.
    host.evaluate("fileE2E.run('" + key + "', () => " + expression + "); 'started'");
    // The entry may not be there on the first polls, so waitFor tests that it exists before it
    // reads `done`.
    const std::string result = "e2e.results['" + key + "']";
    if (!host.waitFor(result + " && " + result + ".done", seconds)) {
      ADD_FAILURE() << key << " did not finish: " << host.json(result);
      return Json();
    }
    Json outcome = parsed(host.json(result));
    // Both failure paths record the failure and return a null Json without ending the test.
    // Callers therefore check the type (is_object, is_array) before they look inside.
    if (outcome.contains("error")) {
      ADD_FAILURE() << key << " failed: " << outcome["error"].dump() << "\n" << outcome.value("stack", Json()).dump();
      return Json();
    }
    return outcome["value"];
  }

  testing::TempFolder home{"pelmora-file-e2e"};
  FileManagerPosix fileManager;
  // The platform keeps plain pointers to `fileManager` and `sandbox`. Members are destroyed in
  // reverse order, so `host`, declared last, goes first and the two outlive it; keep it last.
  std::optional<SandboxDirectories> sandbox;
  E2EHost host{kFileConfig};
};

// The page runs the whole sequence and hands back one record per step. Checks on `steps` therefore
// see the moment of each step, while checks on the disk see only what is left after the last one.
TEST_F(FileE2E, RoundTripThroughThePageLibrary) {
  Json steps = scenario("roundTrip", "fileE2E.roundTrip()");
  ASSERT_TRUE(steps.is_object());

  EXPECT_EQ(steps["fileSystem"]["name"], "persistent");
  EXPECT_EQ(steps["fileSystem"]["root"]["fullPath"], "/");
  EXPECT_EQ(steps["fileSystem"]["root"]["isDirectory"], true);

  EXPECT_EQ(steps["docs"]["kind"], "directory");
  EXPECT_EQ(steps["docs"]["fullPath"], "/docs/");
  EXPECT_EQ(steps["note"]["kind"], "file");
  EXPECT_EQ(steps["note"]["fullPath"], "/docs/note.txt");
  EXPECT_EQ(steps["note"]["name"], "note.txt");
  EXPECT_EQ(steps["note"]["filesystem"], "persistent");
  EXPECT_EQ(steps["note"]["url"], "plmfile://localhost/persistent/docs/note.txt");
  EXPECT_EQ(steps["note"]["nativeURL"], "file://" + (documents() / "docs" / "note.txt").string());

  // Text, as UTF-8, in full and as a byte range; a data URL with the extension's MIME type.
  EXPECT_EQ(steps["writeText"], steps["textLength"]);
  EXPECT_EQ(steps["readText"], "héllo wörld ✓");
  EXPECT_EQ(steps["readTextUpperEncoding"], "héllo wörld ✓");
  EXPECT_EQ(steps["readTextRange"], "héll") << "bytes 0 to 5: h, é (two bytes), l, l";
  EXPECT_EQ(steps["dataURL"], steps["expectedDataURL"]);
  EXPECT_EQ(readFile(documents() / "docs" / "note.txt"), "héllo wörld ✓");

  // Bytes: every value 0 to 255 survives the trip as an ArrayBuffer and as a binary string.
  Json all = Json::array();
  // The one list 0, 1, ... 255 is the expected value for both the ArrayBuffer and the binary
  // string.
  for (int i = 0; i < 256; ++i) all.push_back(i);
  EXPECT_EQ(steps["writeBytes"], 256);
  EXPECT_EQ(steps["arrayBufferIsArrayBuffer"], true);
  EXPECT_EQ(steps["arrayBufferBytes"], all);
  EXPECT_EQ(steps["arrayBufferSlice"], Json({250, 251, 252, 253, 254, 255}));
  EXPECT_EQ(steps["binaryStringCodes"], all);
  const std::string onDisk = readFile(documents() / "docs" / "bytes.bin");
  ASSERT_EQ(onDisk.size(), 256u);
  // Plain char may be signed, in which case byte 200 would read as -56 and not equal 200; hence
  // the cast.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char>(onDisk[i]), i);
  EXPECT_EQ(steps["writeView"], 4);
  EXPECT_EQ(steps["viewBytes"], Json({10, 11, 12, 13}));
  EXPECT_EQ(steps["writeBlob"], 11);
  EXPECT_EQ(steps["blobText"], "from a blob");

  // A write replaces everything from its position on; truncate cuts.
  EXPECT_EQ(steps["writeAtPosition"], 2);
  EXPECT_EQ(steps["patchedText"], "abXY");
  EXPECT_EQ(steps["truncate"], 3);
  EXPECT_EQ(steps["truncatedText"], "abX");

  EXPECT_EQ(steps["metadata"]["size"], steps["textLength"]);
  EXPECT_EQ(steps["metadata"]["modificationIsDate"], true);
  // The difference is taken without its sign, so a file time slightly ahead of the page's clock
  // passes too. The limit is ten minutes in milliseconds.
  EXPECT_LT(std::abs(steps["metadata"]["modifiedMsAgo"].get<double>()), 600000.0) << "modified just now";
  EXPECT_EQ(steps["fileRecord"]["name"], "note.txt");
  EXPECT_EQ(steps["fileRecord"]["fullPath"], "/docs/note.txt");
  EXPECT_EQ(steps["fileRecord"]["size"], steps["textLength"]);
  EXPECT_EQ(steps["parent"]["fullPath"], "/docs/");

  // Copy, then move the copy; the copy's old place is empty afterwards.
  EXPECT_EQ(steps["copy"]["fullPath"], "/copy.txt");
  EXPECT_EQ(steps["copyText"], "héllo wörld ✓");
  EXPECT_EQ(steps["moved"]["fullPath"], "/docs/moved.txt");
  EXPECT_EQ(steps["movedText"], "héllo wörld ✓");
  // Code 1 is NOT_FOUND_ERR, as in the table of the next test.
  EXPECT_EQ(steps["copyAfterMove"]["error"]["code"], 1);
  // This copy keeps its source's name, bytes.bin, in the new folder.
  EXPECT_EQ(steps["copyOwnName"]["fullPath"], "/docs/sub/bytes.bin");

  Json names = Json::array();
  for (const Json& entry : steps["entries"]) names.push_back(entry["name"]);
  // Arrays compare in order, so the listing has to come back sorted by name. It was taken before
  // the removals below, which is why moved.txt and sub are still in it.
  EXPECT_EQ(names, Json({"blob.txt", "bytes.bin", "moved.txt", "note.txt", "part.bin", "patch.txt", "sub"}));
  for (const Json& entry : steps["entries"]) {
    EXPECT_EQ(entry["kind"], entry["name"] == "sub" ? "directory" : "file") << entry.dump();
  }
  // The reader's first batch already holds the seven entries named above.
  EXPECT_EQ(steps["readerFirst"], 7);

  EXPECT_EQ(steps["resolved"]["fullPath"], "/docs/note.txt");
  EXPECT_EQ(steps["resolvedNative"]["fullPath"], "/docs/note.txt");
  EXPECT_EQ(steps["resolvedNative"]["filesystem"], "persistent");
  EXPECT_EQ(steps["localPath"], (documents() / "docs" / "note.txt").string());

  // A braced pair that starts with a string becomes an object, so this is {"ok": null}: the
  // removal succeeded and carried no value.
  EXPECT_EQ(steps["removeFile"], Json({{"ok", nullptr}}));
  EXPECT_EQ(steps["afterRemove"]["error"]["code"], 1);
  EXPECT_EQ(steps["removeSub"], Json({{"ok", nullptr}}));
  EXPECT_EQ(steps["afterRemoveSub"]["error"]["code"], 1);
  EXPECT_FALSE(fs::exists(documents() / "docs" / "moved.txt"));
  EXPECT_FALSE(fs::exists(documents() / "docs" / "sub"));
  EXPECT_TRUE(fs::exists(documents() / "docs" / "note.txt"));
  EXPECT_EQ(host.json("e2e.errors"), "[]");
}

TEST_F(FileE2E, FailuresRejectWithTheirFileErrorCodes) {
  Json result = scenario("rejections", "fileE2E.rejections()");
  ASSERT_TRUE(result.is_object());

  // One row per refused step: its key in the page's result, the numeric code, the name of that
  // code and the name of the bridge status that came with it.
  struct Expected {
    const char* step;
    int code;
    const char* codeName;
    const char* statusName;
  };
  // A path that climbs out of its file system is refused by the file system (IOError); a URL
  // that names no file system is refused by the resolver (Error). Both carry ENCODING_ERR.
  const Expected table[] = {
      {"missingFile", 1, "NOT_FOUND_ERR", "IOError"},
      {"missingDirectory", 1, "NOT_FOUND_ERR", "IOError"},
      {"exclusiveExisting", 12, "PATH_EXISTS_ERR", "IOError"},
      {"fileAsDirectory", 11, "TYPE_MISMATCH_ERR", "IOError"},
      {"traversalName", 5, "ENCODING_ERR", "IOError"},
      {"traversalDirectory", 5, "ENCODING_ERR", "IOError"},
      {"colonInName", 5, "ENCODING_ERR", "IOError"},
      {"traversalResolveEscaped", 5, "ENCODING_ERR", "IOError"},
      {"traversalResolveSlashEscaped", 5, "ENCODING_ERR", "IOError"},
      {"traversalResolvePlain", 5, "ENCODING_ERR", "IOError"},
      {"unknownFileSystem", 5, "ENCODING_ERR", "Error"},
      {"resolveMissing", 1, "NOT_FOUND_ERR", "IOError"},
      {"readMissing", 1, "NOT_FOUND_ERR", "IOError"},
      {"readMissingBytes", 1, "NOT_FOUND_ERR", "IOError"},
      {"metadataMissing", 1, "NOT_FOUND_ERR", "Error"},
      {"readClimbing", 5, "ENCODING_ERR", "IOError"},
      {"writeClimbing", 5, "ENCODING_ERR", "IOError"},
      {"readOtherEncoding", 5, "ENCODING_ERR", "IOError"},
      {"copyOntoExisting", 12, "PATH_EXISTS_ERR", "IOError"},
      {"copyOntoItself", 9, "INVALID_MODIFICATION_ERR", "IOError"},
      {"copyWithColon", 5, "ENCODING_ERR", "IOError"},
      {"removeNonEmpty", 9, "INVALID_MODIFICATION_ERR", "IOError"},
      {"removeRoot", 6, "NO_MODIFICATION_ALLOWED_ERR", "IOError"},
      {"removeRootRecursively", 6, "NO_MODIFICATION_ALLOWED_ERR", "IOError"},
      {"unknownType", 1, "NOT_FOUND_ERR", "Error"},
      {"hugeQuota", 10, "QUOTA_EXCEEDED_ERR", "IOError"},
  };
  for (const Expected& expected : table) {
    SCOPED_TRACE(expected.step);
    // A step the page did not report is inserted here as null. contains() is false on null, so the
    // assertion below stops the test at that step.
    const Json& step = result[expected.step];
    ASSERT_TRUE(step.contains("error")) << step.dump();
    const Json& error = step["error"];
    EXPECT_EQ(error["name"], "PelmoraError") << error.dump();
    EXPECT_EQ(error["code"], expected.code) << error.dump();
    EXPECT_EQ(error["nativeMessage"], expected.code) << "the service's message is the code itself";
    // The type is checked first because get<std::string>() throws on anything but a string. For
    // missingFile the text has to end in "NOT_FOUND_ERR (1)".
    EXPECT_TRUE(error["message"].is_string() &&
                error["message"].get<std::string>().ends_with(std::string(expected.codeName) + " (" +
                                                               std::to_string(expected.code) + ")"))
        << "the message is readable text: " << error["message"].dump();
    EXPECT_EQ(error["codeName"], expected.codeName);
    EXPECT_EQ(error["statusName"], expected.statusName);
  }
  EXPECT_EQ(result["badArgument"]["error"]["name"], "TypeError") << "refused in the page, before the bridge";
  // The refused operations on an existing file must leave its content as it was.
  EXPECT_EQ(result["existingStillThere"], "here");

  // Nothing escaped the persistent root, and nothing outside it was touched.
  EXPECT_FALSE(fs::exists(home.path() / "x"));
  EXPECT_FALSE(fs::exists(home.path() / "home" / "x"));
  EXPECT_FALSE(fs::exists(home.path() / "y"));
  EXPECT_FALSE(fs::exists(home.path() / "home" / "y"));
  EXPECT_FALSE(fs::exists(documents() / "a:b"));
  EXPECT_EQ(readFile(home.path() / "home" / "secret.txt"), kSecret);
  // What the refused removals were aimed at is still there: the non-empty folder with its file,
  // and the root.
  EXPECT_TRUE(fs::exists(documents() / "folder" / "inside.txt"));
  EXPECT_TRUE(fs::is_directory(documents()));
}

TEST_F(FileE2E, PlmfileURLsServeFetchFromTheFileStartPage) {
  ASSERT_TRUE(host.evaluate("location.protocol") == std::optional<std::string>("file:"));
  Json written = scenario("write", "fileE2E.writeText('hello.txt', 'hello through plmfile')");
  ASSERT_EQ(written["url"], "plmfile://localhost/persistent/hello.txt");
  // This also creates `dir`, which the URLs below climb out of. The value is not needed, as
  // scenario() itself reports a failure.
  scenario("writeStyle", "fileE2E.writeText('dir/style.css', 'body { color: red }')");

  const std::string base = "plmfile://localhost/persistent/";
  // The checks below go by position: 0 to 4 are ordinary requests, 5 to 11 the traversals and 12
  // an unknown file system. A URL added in the middle shifts those numbers.
  Json urls = Json::array({base + "hello.txt", base + "hello.txt?version=2", base + "dir/style.css",
                           base + "missing.txt", base + "dir/../hello.txt",
                           // Traversals, plain and escaped; secret.txt sits in the sandbox home
                           // and in Library, one and two levels above Documents.
                           base + "../secret.txt", base + "../Library/secret.txt", base + "%2E%2E/secret.txt",
                           base + "%2e%2e/%2e%2e/home/secret.txt", base + "..%2Fsecret.txt",
                           base + "dir/..%2F..%2Fsecret.txt", base + "%2E%2E%2F%2E%2E%2Fhome%2Fsecret.txt",
                           "plmfile://localhost/nosuch/hello.txt"});
  Json answers = scenario("fetch", "fileE2E.fetchAll(" + urls.dump() + ")");
  ASSERT_TRUE(answers.is_array());
  ASSERT_EQ(answers.size(), urls.size());
  for (const Json& answer : answers) {
    SCOPED_TRACE(answer.dump());
    // Even a refused URL has to be answered with a response; a fetch() that rejects would show up
    // here as an error.
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["cacheControl"], "no-cache");
    EXPECT_EQ(answer["body"].get<std::string>().find("secret"), std::string::npos);
  }
  EXPECT_EQ(answers[0]["status"], 200);
  EXPECT_EQ(answers[0]["body"], "hello through plmfile");
  EXPECT_EQ(answers[0]["contentType"], "text/plain");
  EXPECT_EQ(answers[1]["status"], 200) << "the query is not part of the path";
  EXPECT_EQ(answers[1]["body"], "hello through plmfile");
  EXPECT_EQ(answers[2]["status"], 200);
  EXPECT_EQ(answers[2]["contentType"], "text/css");
  EXPECT_EQ(answers[2]["body"], "body { color: red }");
  EXPECT_EQ(answers[3]["status"], 404);
  EXPECT_EQ(answers[3]["body"], "");
  EXPECT_EQ(answers[4]["status"], 200) << "a '..' that stays inside is fine";
  EXPECT_EQ(answers[4]["body"], "hello through plmfile");
  // From index 5 on, each URL must look just like a missing file: status 404 and an empty body.
  for (std::size_t i = 5; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i]["status"], 404) << answers[i].dump();
    EXPECT_EQ(answers[i]["body"], "");
  }
  // WebKit resolves "../" and "%2E%2E/" segments itself (they arrive naming another, unknown
  // file system); an escaped "/" reaches the loader as it is, and the file system refuses the
  // decoded path.
  EXPECT_EQ(answers[5]["responseURL"], "plmfile://localhost/secret.txt");
  // These three hold "%2F", which does not separate segments in a URL, so WebKit leaves them
  // unchanged and the response URL equals the requested one.
  for (std::size_t i = 9; i <= 11; ++i) EXPECT_EQ(answers[i]["responseURL"], answers[i]["url"]);
  EXPECT_EQ(host.json("e2e.errors"), "[]");
}

TEST_F(FileE2E, PlmfileBodiesArriveWholeAtEverySize) {
  // Around the loader's 1 MiB pieces, and on both sides of the 32 MiB up to which WebKit's reads
  // are answered from what was read ahead.
  const std::vector<std::size_t> sizes = {0, 1, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (2u << 20) + 7,
                                          32u << 20, (32u << 20) + 1};
  // `requests` and `expected` grow in step, one digest for each request, and are matched by index
  // at the end.
  Json requests = Json::array();
  std::vector<std::string> expected;
  std::string content;
  // The seed runs on from one size to the next, so the bodies differ and bytes from a wrong file
  // or offset change the digest.
  std::uint32_t seed = 12345;
  for (std::size_t size : sizes) {
    content.resize(size);
    for (char& c : content) {
      // The multiplication wraps at 32 bits, which is well defined for unsigned values. The top
      // byte is used because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 24);
    }
    const std::string name = "body-" + std::to_string(size) + ".bin";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the page asks for it. Size 0 still creates an empty file.
    std::ofstream(documents() / name, std::ios::binary) << content;
    requests.push_back({{"url", "plmfile://localhost/persistent/" + name}});
    // Comparing SHA-256 digests keeps bodies of 32 MiB out of the JSON that comes back from the
    // page. push_back copies the text into a std::string, so the GLib string can be freed straight
    // away.
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(content.data()), size);
    expected.push_back(digest);
    g_free(digest);
    if (size == (2u << 20) + 7) {
      // A range across the first piece's end.
      requests.push_back({{"url", "plmfile://localhost/persistent/" + name}, {"range", "bytes=1048570-1048590"}});
      // Both ends of a byte range are included, so 1048570 to 1048590 is 21 bytes. The first 1 MiB
      // piece ends at byte 1048575, so 6 bytes come from it and 15 from the next.
      digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(content.data() + 1048570), 21);
      expected.push_back(digest);
      g_free(digest);
    }
  }
  Json answers = scenario("digests", "fileE2E.fetchDigests(" + requests.dump() + ")", 120);
  ASSERT_TRUE(answers.is_array());
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(requests[i].dump());
    // A range is answered with 206 (partial content), a whole body with 200.
    EXPECT_EQ(answers[i]["status"], requests[i].contains("range") ? 206 : 200);
    EXPECT_EQ(answers[i]["sha256"], expected[i]);
  }
}

TEST_F(FileE2E, ImageWrittenThroughTheAPILoadsFromItsPlmfileURL) {
  // Width and height differ, so a mix-up of the two would be noticed.
  Json result = scenario("image", "fileE2E.image(7, 5)");
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["url"], "plmfile://localhost/persistent/images/pic.png");
  // The blob's size, the count the write reported and the size of the stored file have to agree.
  EXPECT_EQ(result["written"], result["blobSize"]);
  EXPECT_EQ(result["size"], result["blobSize"]);
  EXPECT_EQ(result["shown"]["loaded"], true) << result.dump();
  EXPECT_EQ(result["shown"]["naturalWidth"], 7);
  EXPECT_EQ(result["shown"]["naturalHeight"], 5);
  EXPECT_EQ(result["missing"]["loaded"], false);
  const std::string png = readFile(documents() / "images" / "pic.png");
  // A PNG file opens with an 8-byte signature whose bytes 1 to 3 are the letters "PNG". The size
  // check comes first because substr throws when its start lies beyond the end.
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// A regular file and a link to a file outside swapped in turn over one name while the page reads
// it with readAsText and fetch(): every read gives the file or fails, none gives the secret.
TEST_F(FileE2E, ALinkSwappedInWhileThePageReadsIsNeverFollowedOut) {
  const fs::path name = documents() / "rr.txt";
  std::ofstream(name) << "inside";
  std::atomic<bool> stop{false};
  // Each version is prepared under a name of its own and then renamed over rr.txt. A rename
  // replaces its target in one step, so a reader meets either the complete regular file or the
  // link, not a half-written file.
  std::thread swapper([&] {
    // Errors of the renames and of the link creation are dropped, so a failed step does not throw
    // out of the thread, which would end the program.
    std::error_code ignored;
    while (!stop.load()) {
      std::ofstream(documents() / ".rr-regular") << "inside";
      fs::rename(documents() / ".rr-regular", name, ignored);
      fs::create_symlink(home.path() / "home" / "secret.txt", documents() / ".rr-link", ignored);
      fs::rename(documents() / ".rr-link", name, ignored);
    }
  });
  Json counts = scenario("swapped", "fileE2E.readWhileSwapped('rr.txt', 'inside', 300)");
  // The thread is stopped and joined before the first ASSERT. An ASSERT returns from the test at
  // once, and destroying a thread that is still joinable terminates the program. scenario()
  // returns even when it fails, so this point is reached.
  stop = true;
  swapper.join();
  ASSERT_TRUE(counts.is_object()) << counts.dump();
  // "other" and "fetchedOther" must stay at zero: no read may deliver content different from
  // "inside".
  EXPECT_EQ(counts["other"], 0) << counts.dump();
  EXPECT_EQ(counts["fetchedOther"], 0) << counts.dump();
  // Reads may fail during the swapping, but if none had succeeded the two zeros above would prove
  // nothing.
  EXPECT_GT(counts["same"].get<int>() + counts["fetchedSame"].get<int>(), 0) << counts.dump();
}

}  // namespace
}  // namespace pelmora::e2e
