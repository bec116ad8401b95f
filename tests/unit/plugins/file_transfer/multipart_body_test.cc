// The upload body's layout and its streaming source; the request header rules' field store;
// response texts.

#include "plugins/file_transfer/multipart_body.h"
#include "plugins/file_transfer/request_headers.h"
#include "plugins/file_transfer/response_text.h"

#include "fakes/temp_folder.h"
#include "platform/linux/files/file_manager_posix.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace pelmora {
namespace {

// A source whose reads fail after it opened (the storage went away).
class FailingReads final : public ReadableFile {
 public:
  std::uint64_t size() const override { return 3; }
  FileResult<std::size_t> readAt(std::uint64_t, std::uint8_t*, std::size_t) override {
    return FileResult<std::size_t>::failed(FileStatus::failure(EIO, "read", "data.bin"));
  }
};

std::shared_ptr<ReadableFile> opened(FileManager& files, const std::string& path) {
  return *files.openFileForReading(path).value;
}

// Everything a body source yields, pulled `capacity` bytes at a time; none when it fails.
std::optional<std::string> drain(HttpRequest::BodySource source, std::size_t capacity) {
  std::string body;
  std::vector<std::uint8_t> buffer(capacity);
  for (;;) {
    std::optional<std::size_t> n = source(buffer.data(), buffer.size());
    if (!n) return std::nullopt;
    if (*n == 0) return body;
    body.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

TEST(MultipartBodyTest, DefaultFilePartLayout) {
  const std::string B = multipart::kBoundary;
  EXPECT_EQ(B, "+++++org.pelmora.formBoundary");
  EXPECT_EQ(multipart::beforePart(nullptr, "file", "image.jpg", std::string("image/jpeg"), 3),
            "--" + B + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"image.jpg\"\r\n"
                       "Content-Type: image/jpeg\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(multipart::afterPart(), "\r\n--" + B + "--\r\n");
  // Without a MIME type the part has no Content-Type line.
  EXPECT_EQ(multipart::beforePart(Json::object(), "f", "n", std::nullopt, 0),
            "--" + B + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"n\"\r\nContent-Length: 0\r\n\r\n");
}

TEST(MultipartBodyTest, ParameterValues) {
  struct Case {
    Json value;
    std::optional<std::string> sent;
  };
  for (const Case& c : {Case{"text", "text"}, Case{42, "42"}, Case{-1, "-1"}, Case{2.5, "2.5"}, Case{true, "1"},
                        Case{false, "0"}, Case{nullptr, std::nullopt}, Case{Json::array({1}), std::nullopt},
                        Case{Json::object(), std::nullopt}}) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(multipart::stringValue(c.value), c.sent);
    const std::string before = multipart::beforePart(Json{{"k", c.value}}, "file", "a", std::nullopt, 0);
    EXPECT_EQ(before.find("name=\"k\"") != std::string::npos, c.sent.has_value());
  }
  // "__cookie" is a header, never a part.
  EXPECT_EQ(multipart::beforePart(Json{{"__cookie", "a=b"}}, "file", "a", std::nullopt, 0).find("__cookie"),
            std::string::npos);
}

TEST(MultipartBodyTest, SourcesStreamBeforeDataAfterExactlyAtAnyPieceSize) {
  testing::TempFolder folder("pelmora-multipart");
  const std::string path = (folder.path() / "data.bin").string();
  std::string data(70000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
  std::ofstream(path, std::ios::binary) << data;
  FileManagerPosix posix;
  for (std::size_t capacity : {1u, 7u, 4096u, 65536u, 1u << 20}) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(drain(makeBodySource(UploadData{nullptr, opened(posix, path), data.size()}, "<before>", "<after>"), capacity),
              "<before>" + data + "<after>");
    auto bytes = std::make_shared<const Bytes>(std::vector<std::uint8_t>(data.begin(), data.end()));
    EXPECT_EQ(drain(makeBodySource(UploadData{bytes, nullptr, bytes->size()}, "", ""), capacity), data);
  }
}

TEST(MultipartBodyTest, AFileThatCannotBeReadFailsTheBodyAndAShrunkOneEndsIt) {
  testing::TempFolder folder("pelmora-multipart");
  const std::string path = (folder.path() / "data.bin").string();
  std::ofstream(path, std::ios::binary) << "abc";
  FileManagerPosix posix;
  EXPECT_EQ(drain(makeBodySource(UploadData{nullptr, std::make_shared<FailingReads>(), 3}, "x", "y"), 16), std::nullopt);
  // Announced 10 bytes, 3 there: the body stops after them (the connection then fails).
  EXPECT_EQ(drain(makeBodySource(UploadData{nullptr, opened(posix, path), 10}, "x", "y"), 16), "xabc");
}

TEST(RequestHeadersTest, NamesCompareCaseInsensitivelyAndAddedValuesJoinWithCommas) {
  RequestHeaders headers;
  headers.setValue("XMLHttpRequest", "X-Requested-With");
  headers.setValue("one", "user-agent");
  headers.setValue("two", "User-Agent");
  headers.addValue("a", "X-List");
  headers.addValue("b", "x-list");
  EXPECT_EQ(headers.fields(), (HttpHeaderFields{{"X-Requested-With", "XMLHttpRequest"}, {"User-Agent", "two"},
                                                {"X-List", "a,b"}}));
  headers.setValue(std::nullopt, "X-REQUESTED-WITH");
  EXPECT_EQ(headers.value("x-requested-with"), std::nullopt);
  EXPECT_EQ(headers.value("x-list"), "a,b");
}

TEST(ResponseTextTest, Utf8ElseLatin1WhenAsked) {
  const Bytes utf8(std::vector<std::uint8_t>{'h', 0xC3, 0xA9});
  const Bytes latin1(std::vector<std::uint8_t>{'h', 0xE9});
  EXPECT_EQ(response_text::decode(utf8, false), "h\xC3\xA9");
  EXPECT_EQ(response_text::decode(latin1, false), std::nullopt);
  EXPECT_EQ(response_text::decode(latin1, true), "h\xC3\xA9");
  for (const std::vector<std::uint8_t>& invalid :
       {std::vector<std::uint8_t>{0xC3}, {0xC0, 0x80}, {0xED, 0xA0, 0x80}, {0xF4, 0x90, 0x80, 0x80}, {0xFF}}) {
    EXPECT_FALSE(response_text::isValidUTF8(Bytes(invalid)));
  }
}

TEST(ResponseTextTest, ACutBodyDropsOnlyAnIncompleteLastCharacter) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> text;
    bool shortened;
  };
  const std::vector<Case> cases = {
      {{'a', 0xC3}, "a", true},                          // two-byte character cut after its lead
      {{'a', 0xE2, 0x82}, "a", true},                    // three-byte character cut after two
      {{'a', 0xF0, 0x9F, 0x98}, "a", true},              // four-byte character cut after three
      {{'a', 0xC3, 0xA9}, "a\xC3\xA9", false},            // whole: nothing dropped
      {{'a', 'b'}, "ab", false},
      {{}, "", false},
      {{0xE9, 'a', 0xC3}, "\xC3\xA9" "a\xC3\x83", false},  // Latin-1 before the end: kept whole, as Latin-1
      {{'a', 0x80}, "a\xC2\x80", false},                  // a stray continuation byte is no cut character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const response_text::CutText cut = response_text::decodeCut(Bytes(c.bytes), true);
    EXPECT_EQ(cut.text, c.text);
    EXPECT_EQ(cut.shortened, c.shortened);
  }
  // Without the Latin-1 fallback, a text that is no UTF-8 before its end still gives none.
  EXPECT_EQ(response_text::decodeCut(Bytes(std::vector<std::uint8_t>{0xE9, 'a', 0xC3}), false).text, std::nullopt);
}

}  // namespace
}  // namespace pelmora
