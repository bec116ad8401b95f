/*
 * Tests the two halves of a media read: mediaReadRequest turns an offset and a length into a
 * request with a Range header, and mediaReadAnswer turns the response to it into a status, a total
 * size and the bytes asked for. Responses are built by hand, with the body either in one piece or
 * as a stream that counts how far it was read. That count shows that no more is read than the
 * range needs.
 */
#include "platform/media_read.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace pelmora {
namespace {

// A body stream over a string that counts how far it was read.
class StringBody final : public URLSchemeBodyStream {
 public:
  explicit StringBody(std::string text, bool fails = false) : text_(std::move(text)), fails_(fails) {}
  // Gives at most three bytes a call, 0 at the end and -1 when told to fail, so a reader has to
  // loop and cannot take a short read for the end.
  std::int64_t read(std::uint8_t* buffer, std::size_t length) override {
    if (fails_) return -1;
    // Small pieces, as a file read may give.
    const std::size_t count = std::min({length, text_.size() - position_, std::size_t{3}});
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }
  std::size_t position() const { return position_; }

 private:
  std::string text_;
  bool fails_;
  std::size_t position_ = 0;
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

URLSchemeResponse streamed(int status, std::vector<std::pair<std::string, std::string>> headers,
                           std::shared_ptr<StringBody> body, std::uint64_t length) {
  URLSchemeResponse response;
  response.status = status;
  response.headers = std::move(headers);
  response.bodyStream = std::move(body);
  response.bodyStreamLength = length;
  return response;
}

TEST(MediaRead, TheRequestAsksForTheRangeForTheMainDocument) {
  const Url url = *Url::parse("plmfile://localhost/persistent/clip.webm");
  const Url document = *Url::parse("file:///app/www/index.html");
  std::optional<URLSchemeRequest> request = mediaReadRequest(url, 100, 50, document);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, url);
  EXPECT_EQ(request->method, "GET");
  // Both ends of the range are inclusive: 100 + 50 - 1 = 149.
  EXPECT_EQ(request->header("Range"), "bytes=100-149");
  EXPECT_EQ(request->mainDocumentURL, document);
  EXPECT_EQ(request->headers.size(), 1u) << "no Origin or Referer: the media of the app's page sends neither";

  EXPECT_EQ(mediaReadRequest(url, 0, 1, std::nullopt)->header("Range"), "bytes=0-0");
  const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  // The last byte a 64-bit position can name is still allowed, although offset plus length wraps
  // to 0. With a length of 2 the final position itself no longer fits, and there is no request.
  EXPECT_EQ(mediaReadRequest(url, last, 1, std::nullopt)->header("Range"), "bytes=" + std::to_string(last) + "-" + std::to_string(last));
  EXPECT_FALSE(mediaReadRequest(url, last, 2, std::nullopt)) << "past 64 bits";
  EXPECT_FALSE(mediaReadRequest(url, 0, 0, std::nullopt)) << "no bytes";
}

TEST(MediaRead, APartialAnswerReadsOnlyWhatWasAskedFor) {
  // The answer covers ten bytes from 4 on, but only six were asked for, so the stream stops at 6.
  // The lower-case header name shows that its case does not matter.
  auto body = std::make_shared<StringBody>("0123456789");
  MediaReadAnswer answer = mediaReadAnswer(
      streamed(206, {{"Content-Type", "video/webm"}, {"content-range", "bytes 4-13/1000"}}, body, 10), 4, 6);
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.total, 1000u);
  EXPECT_EQ(answer.contentType, "video/webm");
  EXPECT_EQ(text(answer.bytes), "012345");
  EXPECT_EQ(body->position(), 6u) << "the body is read only as far as the answer needs";
}

TEST(MediaRead, AnswersThatAreNotTheBytesAskedFor) {
  struct Case {
    const char* what;
    URLSchemeResponse response;
    int status;
    std::uint64_t total;
  };
  auto plain = [](int status, std::vector<std::pair<std::string, std::string>> headers) {
    URLSchemeResponse response;
    response.status = status;
    response.headers = std::move(headers);
    return response;
  };
  // Asked for six bytes from 4 on. A partial answer has to state a range that begins there; one
  // from 0 is turned down although it includes those bytes. The failing body has a fitting range,
  // so the stream alone causes its 500. A redirect is not followed, and a total is taken from a
  // 416 but not from a 404.
  const std::vector<Case> cases = {
      {"refused", plain(403, {}), 403, 0},
      {"not found", plain(404, {{"Content-Range", "bytes */10"}}), 404, 0},
      {"past the end", plain(416, {{"Content-Range", "bytes */10"}}), 416, 10},
      {"past the end, no size", plain(416, {}), 416, 0},
      {"a range from elsewhere", streamed(206, {{"Content-Range", "bytes 0-9/10"}}, std::make_shared<StringBody>("0123456789"), 10), 500, 0},
      {"a partial answer without its range", streamed(206, {}, std::make_shared<StringBody>("0123456789"), 10), 500, 0},
      {"a body that fails", streamed(206, {{"Content-Range", "bytes 4-9/10"}}, std::make_shared<StringBody>("456789", true), 6), 500, 0},
      {"a server error", plain(500, {}), 500, 0},
      {"a redirect", plain(302, {{"Location", "file:///etc/passwd"}}), 500, 0},
  };
  for (const Case& c : cases) {
    // No bytes come with an error, even where the response had a body to offer.
    MediaReadAnswer answer = mediaReadAnswer(c.response, 4, 6);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.total, c.total) << c.what;
    EXPECT_TRUE(answer.bytes.empty()) << c.what;
  }
}

TEST(MediaRead, AWholeAnswerIsCutToTheRange) {
  // A handler that ignores the range answers the whole resource, streamed or in one piece.
  URLSchemeResponse whole;
  whole.status = 200;
  whole.headers = {{"Content-Type", "audio/ogg"}};
  const std::string digits = "0123456789";
  whole.body.assign(digits.begin(), digits.end());
  // Six bytes from 7 on would reach past the ten there are, so the cut ends with the resource and
  // gives three.
  MediaReadAnswer cut = mediaReadAnswer(whole, 7, 6);
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.total, 10u);
  EXPECT_EQ(cut.contentType, "audio/ogg");
  EXPECT_EQ(text(cut.bytes), "789");

  auto body = std::make_shared<StringBody>(digits);
  // A stream cannot start in the middle: the two bytes before the offset are read and dropped,
  // then three are kept, which leaves the position at 5.
  MediaReadAnswer streamedCut = mediaReadAnswer(streamed(200, {}, body, 10), 2, 3);
  EXPECT_EQ(streamedCut.status, 200);
  EXPECT_EQ(text(streamedCut.bytes), "234");
  EXPECT_EQ(body->position(), 5u);

  // Offset 10 is one past the last byte, so a whole answer becomes a 416 that still tells the
  // total size.
  MediaReadAnswer past = mediaReadAnswer(whole, 10, 6);
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.total, 10u);
  EXPECT_TRUE(past.bytes.empty());
}

}  // namespace
}  // namespace pelmora
