/*
 * Text and bytes are written, cut and read back through the file plugin, and both the answer and
 * the content on disk are compared. A table drives the writes, while the reads go through each
 * form of result in turn: text, data URL, ArrayBuffer and binary string. Errors come from bad
 * arguments or from failures injected into host.files, which stay in force until they are cleared.
 * Two tests invoke the action directly instead of through callOne, to see what happens between
 * queueing a job and draining the queue.
 */
#include "fakes/file_test_host.h"
#include "plugins/file/file_error.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::codeOf;
using testing::FileOperation;
using testing::FileTestHost;

class FileReadWrite : public ::testing::Test {
 protected:
  void SetUp() override { host.start(); }
  std::string url(const std::string& path) const { return FileTestHost::url("persistent", path); }
  std::string docs(const std::string& path) const { return host.documents() + path; }
  PLMPluginResult call(const std::string& action, Json arguments) { return host.callOne(action, std::move(arguments)); }

  FileTestHost host;
};

// Makes a binary JSON value, which a write accepts as raw bytes. A plain JSON array of numbers is
// a different type and is refused.
Json bytes(std::vector<std::uint8_t> values) { return Json::binary(std::move(values)); }

// Writing ----------------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::optional<std::string> before;  // file content, none: no file
  Json data;
  std::int64_t position;
  std::string after;
  long long written;  // -1: the answer is "Invalid parameter type"
};

class Writes : public FileReadWrite, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(Writes, ReplaceFromThePosition) {
  const WriteCase& c = GetParam();
  // An absent value leaves no file at all, while an empty string makes an empty one; the two start
  // a write from different states.
  if (c.before) FileTestHost::writeText(docs("/w.txt"), *c.before);
  PLMPluginResult result = call("write", {url("/w.txt"), c.data, c.position});
  if (c.written < 0) {
    EXPECT_EQ(result.status(), PLMCommandStatus::Error);
    EXPECT_EQ(*result.message(), "Invalid parameter type");
  } else {
    EXPECT_EQ(result.status(), PLMCommandStatus::OK) << result.argumentsAsJSON();
    // The number is the count of data bytes, not the file's new length and not the zeros filled
    // in: "Z" written at 4 into "ab" makes five bytes and answers 1.
    EXPECT_EQ(result.message()->get<double>(), static_cast<double>(c.written));
  }
  // Checked for refused data too, where after equals before.
  EXPECT_EQ(FileTestHost::readText(docs("/w.txt")), c.after);
}

// A write drops what follows the position: "XY" at 2 in "abcdef" gives "abXY", without "ef". Past
// the end the gap becomes zeros, so "Z" at 4 after "ab" adds two, but a missing file starts at its
// first byte whatever the position. The accented text has four characters and five bytes, and 5 is
// the answer. Strings with zero bytes need their explicit length, or they would end at the first
// zero. "\xFF" and "A" are separate literals because a hex escape would take the A as another
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Writes,
    ::testing::Values(WriteCase{"inside", "abcdef", "XY", 2, "abXY", 2},
                      WriteCase{"at_zero_replaces", "abcdef", "new", 0, "new", 3},
                      WriteCase{"at_the_end_appends", "abc", "de", 3, "abcde", 2},
                      WriteCase{"creates_missing", std::nullopt, "made", 0, "made", 4},
                      WriteCase{"missing_with_position_adds_no_zeros", std::nullopt, "m", 3, "m", 1},
                      WriteCase{"beyond_the_end_fills_zeros", "ab", "Z", 4, std::string("ab\0\0Z", 5), 1},
                      WriteCase{"empty_text_truncates", "abcdef", "", 2, "ab", 0},
                      WriteCase{"utf8_text", "", "caf\xC3\xA9", 0, "caf\xC3\xA9", 5},
                      WriteCase{"bytes", "xxxx", bytes({0, 0xFF, 0x41}), 1, std::string("x\0\xFF" "A", 4), 3},
                      WriteCase{"number_changes_nothing", "abcdef", 42, 3, "abcdef", -1},
                      WriteCase{"null_data_changes_nothing", "abcdef", nullptr, 1, "abcdef", -1}),
    [](const auto& info) { return info.param.name; });

TEST_F(FileReadWrite, WritesRunInTheBackground) {
  const PLMPlugin::Action* write = host.plugin->actionNamed("write");
  (*write)(PLMInvokedUrlCommand(Json{url("/bg.txt"), "x", 0}, "File1", "File", "write"));
  EXPECT_EQ(host.background.pendingCount(), 1u);
  // Neither the file nor an answer may exist before the drain, which shows that the call only
  // queued the work.
  EXPECT_FALSE(FileTestHost::exists(docs("/bg.txt")));
  EXPECT_TRUE(host.delegate->sent().empty());
  host.drain();
  EXPECT_EQ(FileTestHost::readText(docs("/bg.txt")), "x");
  EXPECT_EQ(host.delegate->sent().size(), 1u);
}

TEST_F(FileReadWrite, WriteFailures) {
  FileTestHost::writeText(docs("/w.txt"), "abc");
  host.files.fail(FileOperation::Write, ENOSPC);
  PLMPluginResult full = call("write", {url("/w.txt"), "more", 3});
  EXPECT_EQ(full.status(), PLMCommandStatus::Error);
  EXPECT_EQ(codeOf(full), QUOTA_EXCEEDED_ERR);
  // Without this the injected ENOSPC would also meet the writes below, which have their own
  // reasons to fail.
  host.files.clearAll();

  PLMPluginResult before = call("write", {url("/w.txt"), "x", -1});
  EXPECT_EQ(codeOf(before), INVALID_MODIFICATION_ERR) << "no place before the first byte";
  EXPECT_EQ(FileTestHost::readText(docs("/w.txt")), "abc");

  PLMPluginResult unknown = call("write", {FileTestHost::url("nowhere", "/w"), "x", 0});
  EXPECT_EQ(unknown.status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(unknown), NOT_FOUND_ERR);
  // The same unknown root as above, now with a number as data: the type is checked before the URL
  // is resolved, so the type error wins.
  EXPECT_EQ(*call("write", {FileTestHost::url("nowhere", "/w"), 5, 0}).message(), "Invalid parameter type");
  // The path climbs above its root by ".." alone, without a link, and gets the code for a path
  // that leads out.
  EXPECT_EQ(codeOf(call("write", {url("/../../tmp/out"), "x", 0})), ENCODING_ERR);
}

TEST_F(FileReadWrite, Truncate) {
  FileTestHost::writeText(docs("/t.txt"), "abcdef");
  // codeOf just reads the number in the message. Here that is the new length, 3, and not an error
  // code.
  EXPECT_EQ(codeOf(call("truncate", {url("/t.txt"), 3})), 3);
  EXPECT_EQ(FileTestHost::readText(docs("/t.txt")), "abc");
  PLMPluginResult missing = call("truncate", {url("/none.txt"), 3});
  EXPECT_EQ(missing.status(), PLMCommandStatus::OK);
  // Truncating a missing file is no error; it answers length 0 and not the 3 asked for.
  EXPECT_EQ(codeOf(missing), 0);
  EXPECT_EQ(codeOf(call("truncate", {FileTestHost::url("assets-library", "/asset/a.JPG?id=1"), 0})),
            NO_MODIFICATION_ALLOWED_ERR);
}

// Reading ----------------------------------------------------------------------------------------

TEST_F(FileReadWrite, ReadAsText) {
  FileTestHost::writeText(docs("/t.txt"), "caf\xC3\xA9 ok");
  // Ranges count bytes: the accented character takes two, so the text is eight bytes long and "ok"
  // starts at 6.
  EXPECT_EQ(*call("readAsText", {url("/t.txt"), "UTF-8", 0, 8}).message(), "caf\xC3\xA9 ok");
  EXPECT_EQ(*call("readAsText", {url("/t.txt"), "utf-8", 6, -1}).message(), "ok");
  EXPECT_EQ(*call("readAsText", {url("/t.txt"), nullptr, 0, 3}).message(), "caf") << "UTF-8 when not named";
  // An absent end leaves the empty range 0 to 0. Only an explicit -1 reads to the end of the file.
  PLMPluginResult nothing = call("readAsText", {url("/t.txt"), "UTF-8", 0});
  EXPECT_EQ(nothing.status(), PLMCommandStatus::OK);
  EXPECT_EQ(*nothing.message(), "") << "an absent end is 0";

  PLMPluginResult latin = call("readAsText", {url("/t.txt"), "ISO-8859-1", 0, 8});
  EXPECT_EQ(latin.status(), PLMCommandStatus::IOError);
  EXPECT_EQ(codeOf(latin), ENCODING_ERR);
  EXPECT_EQ(host.log.count("Only UTF-8 encodings are currently supported by readAsText"), 1u);
  EXPECT_EQ(host.background.pendingCount(), 0u);

  // Bytes 3 and 4 hold the accented character, so an end of 4 keeps C3 and loses A9. The read
  // fails and does not return the valid "caf" before it.
  PLMPluginResult cut = call("readAsText", {url("/t.txt"), "UTF-8", 0, 4});
  EXPECT_EQ(codeOf(cut), ENCODING_ERR) << "half of a two-byte character";
  EXPECT_EQ(codeOf(call("readAsText", {url("/none.txt"), "UTF-8", 0, -1})), NOT_FOUND_ERR);
  EXPECT_EQ(codeOf(call("readAsText", {FileTestHost::url("nowhere", "/t.txt"), "UTF-8", 0, -1})), NOT_FOUND_ERR);
}

TEST_F(FileReadWrite, ReadAsDataURL) {
  FileTestHost::writeText(docs("/p.png"), "PNG!");
  EXPECT_EQ(*call("readAsDataURL", {url("/p.png"), 0, -1}).message(), "data:image/png;base64,UE5HIQ==");
  FileTestHost::writeText(docs("/u.zzqq"), "ab");
  EXPECT_EQ(*call("readAsDataURL", {url("/u.zzqq"), 0, -1}).message(), "data:*/*;base64,YWI=");
  EXPECT_EQ(codeOf(call("readAsDataURL", {url("/none.png"), 0, -1})), NOT_FOUND_ERR);
}

TEST_F(FileReadWrite, ReadAsArrayBuffer) {
  FileTestHost::writeText(docs("/e.bin"), "");
  PLMPluginResult empty = call("readAsArrayBuffer", {url("/e.bin"), 0, -1});
  EXPECT_EQ(empty.status(), PLMCommandStatus::OK);
  EXPECT_EQ(empty.argumentsAsJSON(), R"({"PLMType":"ArrayBuffer","data":""})");
  // The explicit length is needed because the first byte is zero. The range 1 to 3 leaves out its
  // end, so the bytes 01 02 are read, "AQI=" in Base64.
  FileTestHost::writeText(docs("/b.bin"), std::string("\x00\x01\x02\x03", 4));
  EXPECT_EQ((*call("readAsArrayBuffer", {url("/b.bin"), 1, 3}).message())["data"], "AQI=");
}

TEST_F(FileReadWrite, ReadAsBinaryStringKeepsEveryByte) {
  FileTestHost::writeText(docs("/b.bin"), std::string("A\xE9\xFF\x00", 4));
  PLMPluginResult result = call("readAsBinaryString", {url("/b.bin"), 0, -1});
  // Each byte becomes the character with the same number, held as UTF-8: E9 turns into C3 A9 and
  // FF into C3 BF, while 41 and 00 stay single. Four bytes in the file make six here.
  EXPECT_EQ(*result.message(), std::string("A\xC3\xA9\xC3\xBF\x00", 6));
  // In JSON the zero byte has to be escaped, so it arrives as a character and does not end the
  // string.
  EXPECT_EQ(result.argumentsAsJSON(), "\"A\xC3\xA9\xC3\xBF\\u0000\"");
}

TEST_F(FileReadWrite, ReadFailuresCarryTheReadCode) {
  FileTestHost::writeText(docs("/r.txt"), "x");
  // The file exists and can be found, so the error comes from the read itself. EIO has to become
  // NOT_READABLE_ERR and not NOT_FOUND_ERR.
  host.files.fail(FileOperation::Read, EIO);
  for (const char* action : {"readAsDataURL", "readAsArrayBuffer", "readAsBinaryString"}) {
    PLMPluginResult result = call(action, {url("/r.txt"), 0, -1});
    EXPECT_EQ(result.status(), PLMCommandStatus::IOError) << action;
    EXPECT_EQ(codeOf(result), NOT_READABLE_ERR) << action;
  }
  EXPECT_EQ(codeOf(call("readAsText", {url("/r.txt"), "UTF-8", 0, -1})), NOT_READABLE_ERR);
}

TEST_F(FileReadWrite, AnswersAfterThePluginIsGoneAreDropped) {
  FileTestHost::writeText(docs("/r.txt"), "x");
  const PLMPlugin::Action* read = host.plugin->actionNamed("readAsText");
  (*read)(PLMInvokedUrlCommand(Json{url("/r.txt"), "UTF-8", 0, 1}, "File1", "File", "readAsText"));
  // The order is the point: the job is queued, the plugin is destroyed, and only then does the
  // queue run. The job must cope with the plugin being gone and send nothing. The delegate belongs
  // to the host, so it is still there to be checked.
  host.plugin.reset();
  host.drain();
  EXPECT_TRUE(host.delegate->sent().empty());
}

}  // namespace
}  // namespace pelmora
