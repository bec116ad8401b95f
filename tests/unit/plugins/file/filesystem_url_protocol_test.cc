/*
 * Checks how plmfile URLs are answered to the web view: which requests are accepted, what status,
 * headers and body they get, and which pages may read. The fixture's load() passes a request to
 * startLoading and expects one callback before that returns, while one test goes through the
 * handler registered with the web view and drains the queues itself. Access is tested both through
 * this loading path and directly on filesystemURLAccess, which needs no service. File contents
 * arrive as streams, so bodyOf gathers them and compares the total with the announced length.
 */
#include "fakes/file_test_host.h"
#include "plugins/file/filesystem_url_access.h"
#include "plugins/file/filesystem_url_protocol.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::FileTestHost;

// Leaves out both the headers and the main document. The access rules let such a request through,
// so tests about content need nothing more, and tests about access add what they examine.
URLSchemeRequest requestFor(Url url) { return URLSchemeRequest{std::move(url), "GET", {}, std::nullopt}; }

// Names are compared exactly and the first match wins, so a test has to spell a header as the
// response does. An absent header gives nullopt, which keeps it apart from one with an empty
// value.
std::optional<std::string> header(const URLSchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The body, read from its stream when it has one (as the web view would read it).
std::string bodyOf(const URLSchemeResponse& response) {
  if (!response.bodyStream) return std::string(response.body.begin(), response.body.end());
  std::string body;
  std::uint8_t buffer[7];  // small, so that a body takes many reads
  while (true) {
    // A positive count is data, zero is the end and a negative count is a failure. The loop stops
    // on both of the latter, so a failing stream is recorded once instead of being read forever.
    const std::int64_t count = response.bodyStream->read(buffer, sizeof buffer);
    EXPECT_GE(count, 0);
    if (count <= 0) break;
    body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
  }
  // Content-Length is promised to the page before the stream is read, so the two have to agree.
  // Ten bytes, for example, come as 7 and 3 when reads fill the buffer.
  EXPECT_EQ(body.size(), response.bodyStreamLength);
  return body;
}

// Dereferences the result without a check, so it is meant for texts that are known to parse.
Url parsed(const std::string& text) { return *Url::parse(text); }

// Keeps the answer a scheme responder delivers.
struct RecordingState final : URLSchemeResponder::State {
  // Holds references, not copies, because the responder owns this object and the test needs the
  // answer outside it. The two variables have to outlive the responder.
  RecordingState(bool& answered, std::optional<URLSchemeResponse>& response) : answered(answered), response(response) {}
  void deliver(URLSchemeResponse delivered) override {
    response = std::move(delivered);
    answered = true;
  }
  bool& answered;
  std::optional<URLSchemeResponse>& response;
};

// The scheme is compared by case, so "PLMFILE" is turned away. Cache equivalence looks past the
// scheme: two URLs with different schemes and the same path count as equal, and two paths under
// one scheme do not.
TEST(FilesystemURLProtocol, HandlesOnlyItsScheme) {
  EXPECT_TRUE(PLMFilesystemURLProtocol::canInitWithRequest(parsed("plmfile://localhost/persistent/a")));
  EXPECT_FALSE(PLMFilesystemURLProtocol::canInitWithRequest(parsed("PLMFILE://localhost/persistent/a")));
  EXPECT_FALSE(PLMFilesystemURLProtocol::canInitWithRequest(parsed("file:///a")));
  EXPECT_TRUE(PLMFilesystemURLProtocol::requestIsCacheEquivalent(parsed("plmfile://localhost/a"),
                                                                 parsed("other://localhost/a")));
  EXPECT_FALSE(PLMFilesystemURLProtocol::requestIsCacheEquivalent(parsed("plmfile://localhost/a"),
                                                                  parsed("plmfile://localhost/b")));
}

class FilesystemURLLoading : public ::testing::Test {
 protected:
  void SetUp() override { service = host.start(); }
  URLSchemeResponse load(const std::string& url) { return load(requestFor(parsed(url))); }
  URLSchemeResponse load(const URLSchemeRequest& request) {
    std::optional<URLSchemeResponse> answer;
    int answers = 0;
    // The callback writes to locals of this function, so loading has to answer before the call
    // returns.
    PLMFilesystemURLProtocol::startLoading(service, request, [&](URLSchemeResponse response) {
      ++answers;
      answer = std::move(response);
    });
    // Catches a missing answer as well as a second one. Without an answer a default response is
    // returned, and the caller's checks fail in the ordinary way.
    EXPECT_EQ(answers, 1);
    return answer.value_or(URLSchemeResponse{});
  }

  // Declared before the service so that it is destroyed after it; members go in reverse order of
  // declaration.
  FileTestHost host;
  std::shared_ptr<PLMFile> service;
};

TEST_F(FilesystemURLLoading, AnExistingFileLoadsWithItsType) {
  // Seven bytes that are no real image: the type has to come from the extension, and the length
  // header has to say 7.
  FileTestHost::writeText(host.documents() + "/img.png", "PNGDATA");
  URLSchemeResponse response = load("plmfile://localhost/persistent/img.png");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(header(response, "Content-Type"), "image/png");
  EXPECT_EQ(header(response, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(response, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(response, "Content-Length"), "7");
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), std::nullopt) << "the request sent no Origin";
  ASSERT_TRUE(response.bodyStream) << "streamed, not read whole";
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(bodyOf(response), "PNGDATA");
}

// The query takes no part in finding the file, so a page can add a version to its script URLs.
TEST_F(FilesystemURLLoading, AQueryLoadsTheFileBeforeIt) {
  FileTestHost::writeText(host.temporary() + "/v.js", "x()");
  URLSchemeResponse response = load("plmfile://localhost/temporary/v.js?version=2");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(bodyOf(response), "x()");
}

TEST_F(FilesystemURLLoading, WhatCannotBeReadIsNotFound) {
  // Placed beside the documents folder so that the file the climbing URLs aim at really exists.
  // The 404 then shows that the climb was refused, not that nothing was there.
  FileTestHost::writeText(host.documents() + "/../secret.txt", "secret");
  // A missing file, an unknown file system, a climb in plain or escaped dots, a directory and a
  // photo-library item share one answer, so the page cannot tell from it which of these it hit.
  for (const std::string& url : std::vector<std::string>
       {"plmfile://localhost/persistent/missing.png", "plmfile://localhost/nowhere/a.png", "plmfile://localhost/",
        "plmfile://localhost/persistent/../secret.txt", "plmfile://localhost/persistent/%2E%2E/secret.txt",
        "plmfile://localhost/persistent", "plmfile://localhost/assets-library/asset/a.JPG?id=1"}) {
    URLSchemeResponse response = load(url);
    EXPECT_EQ(response.status, 404) << url;
    EXPECT_TRUE(response.body.empty()) << url;
    EXPECT_EQ(header(response, "Cache-Control"), "no-cache") << url;
    EXPECT_EQ(header(response, "Content-Type"), std::nullopt) << url;
  }
  std::optional<URLSchemeResponse> answer;
  // Goes around load(), which would pass the fixture's service. A null service has to be answered
  // like a missing file.
  PLMFilesystemURLProtocol::startLoading(nullptr, parsed("plmfile://localhost/persistent/a"),
                                         [&](URLSchemeResponse response) { answer = std::move(response); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404) << "no file service";
}

TEST_F(FilesystemURLLoading, TheServiceRegistersTheSchemeWithItsWebView) {
  // Start-up alone has to register the handler; the test adds nothing to the view.
  ASSERT_EQ(host.engine->view.schemeHandlers.count("plmfile"), 1u);
  FileTestHost::writeText(host.documents() + "/page.html", "<p>");
  bool answered = false;
  std::optional<URLSchemeResponse> response;
  // The read happens on the background queue, never inside the main-thread handler.
  host.engine->view.schemeHandlers["plmfile"](
      requestFor(parsed("plmfile://localhost/persistent/page.html")),
      URLSchemeResponder(std::make_shared<RecordingState>(answered, response)));
  EXPECT_FALSE(answered);
  // One task waits in the background queue, which shows that the request was taken up although it
  // is still unanswered.
  EXPECT_EQ(host.background.pendingCount(), 1u);
  // Runs the queued read and the delivery of its answer, so the checks below see the final
  // response.
  host.drain();
  ASSERT_TRUE(answered);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header(*response, "Content-Type"), "text/html");
  EXPECT_EQ(bodyOf(*response), "<p>");
}

// Ranges ------------------------------------------------------------------------------------------

TEST_F(FilesystemURLLoading, RangesAnswerTheirBytes) {
  // Ten bytes whose values equal their offsets, so an expected body can be read straight from the
  // range.
  FileTestHost::writeText(host.documents() + "/v.webm", "0123456789");
  struct Case {
    const char* range;
    int status;
    const char* contentRange;  // "" none
    const char* body;
  };
  // Both ends of a range are inclusive: 2-5 is four bytes. A suffix counts from the end, so -3
  // begins at 10 - 3 = 7, and an end past the file is cut to 9. A start equal to the size has
  // nothing to give and answers 416. A reversed range or a list of ranges is ignored, and the file
  // is sent whole with 200.
  for (const Case& c : std::vector<Case>{{"bytes=2-5", 206, "bytes 2-5/10", "2345"},
                                         {"bytes=7-", 206, "bytes 7-9/10", "789"},
                                         {"bytes=-3", 206, "bytes 7-9/10", "789"},
                                         {"bytes=0-99", 206, "bytes 0-9/10", "0123456789"},
                                         {"bytes=10-", 416, "bytes */10", ""},
                                         {"bytes=5-2", 200, "", "0123456789"},
                                         {"bytes=0-1,3-4", 200, "", "0123456789"}}) {
    URLSchemeRequest request = requestFor(parsed("plmfile://localhost/persistent/v.webm"));
    // Written in lower case on purpose, while the huge-file test uses "Range"; the header has to
    // be found either way.
    request.headers = {{"range", c.range}};
    URLSchemeResponse response = load(request);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(header(response, "Content-Range").value_or(""), c.contentRange) << c.range;
    EXPECT_EQ(header(response, "Accept-Ranges"), "bytes") << c.range;
    EXPECT_EQ(bodyOf(response), c.body) << c.range;
    if (c.status != 416) {
      // Counts the bytes of the part and not of the file: bytes=2-5 announces 4, with the full
      // size of 10 left to Content-Range.
      EXPECT_EQ(header(response, "Content-Length"), std::to_string(std::string(c.body).size())) << c.range;
      EXPECT_EQ(header(response, "Content-Type"), "video/webm") << c.range;
    }
  }
}

TEST_F(FilesystemURLLoading, AHugeFileIsNeverReadWhole) {
  const std::string path = host.documents() + "/huge.bin";
  FileTestHost::writeText(path, "");
  // 2^40 is 1099511627776 bytes. The sparse file takes almost no disk space, but gathering it in
  // memory would not be possible on an ordinary machine.
  std::filesystem::resize_file(path, std::uint64_t{1} << 40);  // sparse
  URLSchemeRequest request = requestFor(parsed("plmfile://localhost/persistent/huge.bin"));
  URLSchemeResponse whole = load(request);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Length"), "1099511627776");
  EXPECT_EQ(whole.bodyStreamLength, std::uint64_t{1} << 40);
  // The part starts at 1099511627772, past what 32 bits can hold, so the offset has to stay 64
  // bits wide all the way to the seek. A hole in a file reads as zero bytes.
  request.headers = {{"Range", "bytes=-4"}};
  URLSchemeResponse tail = load(request);
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(bodyOf(tail), std::string(4, '\0'));
}

// Who may read -------------------------------------------------------------------------------------

TEST_F(FilesystemURLLoading, OnlyTheAppsOwnPagesRead) {
  FileTestHost::writeText(host.documents() + "/a.txt", "local");
  // A page under the package's www folder; this location is what makes it one of the app's own.
  const std::string appPage = "file://" + host.bundle + "/www/index.html";
  struct Case {
    const char* name;
    std::optional<std::string> document;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::optional<std::string> allowOrigin;
  };
  // The main document, the Origin and the Referer are judged together, and one foreign value among
  // them is enough for a 403. That is why a remote or opaque frame is refused although the page
  // around it is the app's. An allowed request gets an Access-Control-Allow-Origin header just
  // when it sent an Origin: "*" for file pages, and the origin itself for plmfile pages. A
  // document path is resolved before it is compared, so climbing out of the package does not help.
  const std::vector<Case> cases = {
      {"app_fetch", appPage, {{"Origin", "file://"}}, 200, "*"},
      {"app_image", appPage, {}, 200, std::nullopt},
      {"app_with_referer", appPage, {{"Referer", appPage}}, 200, std::nullopt},
      {"plmfile_page", "plmfile://localhost/persistent/p.html", {{"Origin", "plmfile://localhost"}}, 200,
       "plmfile://localhost"},
      {"unknown_document", std::nullopt, {{"Origin", "file://"}}, 200, "*"},
      // An opaque origin inside the app's page: a sandboxed frame's XHR or <img crossorigin>,
      // and its fetch(), which names the srcdoc as the Referer.
      {"opaque_frame_in_app_page", appPage, {{"Origin", "null"}}, 403, std::nullopt},
      {"opaque_frame_fetch", appPage, {{"Origin", "null"}, {"Referer", "about:srcdoc"}}, 403, std::nullopt},
      {"opaque_frame_unknown_document", std::nullopt, {{"Origin", "null"}}, 403, std::nullopt},
      {"remote_page", "http://127.0.0.1:8080/", {{"Origin", "http://127.0.0.1:8080"}}, 403, std::nullopt},
      {"remote_page_image", "http://127.0.0.1:8080/", {}, 403, std::nullopt},
      {"remote_frame_in_app_page", appPage, {{"Origin", "https://example.test"}}, 403, std::nullopt},
      {"remote_referer", appPage, {{"Referer", "https://example.test/x.html"}}, 403, std::nullopt},
      {"file_page_outside_the_package", "file:///tmp/x.html", {{"Origin", "null"}}, 403, std::nullopt},
      {"climbing_out_of_the_package", "file://" + host.bundle + "/../x.html", {}, 403, std::nullopt},
  };
  for (const Case& c : cases) {
    URLSchemeRequest request = requestFor(parsed("plmfile://localhost/persistent/a.txt"));
    request.headers = c.headers;
    // A case without a document leaves the field unset, which stands for a page the web view could
    // not name.
    if (c.document) request.mainDocumentURL = parsed(*c.document);
    URLSchemeResponse response = load(request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), c.allowOrigin) << c.name;
    // A refusal must not carry the file's bytes, so the body is checked for refused cases too.
    EXPECT_EQ(bodyOf(response), c.status == 200 ? "local" : "") << c.name;
  }
}

// Under `pelmora dev --url` the dev server's pages read where the package's pages do; every
// other origin, another port of this machine included, still reads nothing.
TEST(FilesystemURLAccessDev, TheDevServersPagesReadAndNoOtherOrigin) {
  // The decision rests on the URLs' text; the test makes no such folder and starts no service.
  const std::string package = "/home/ada/notes";
  const std::optional<Url> dev = Url::parse("http://127.0.0.1:5173/");
  struct Case {
    const char* name;
    std::optional<std::string> document;
    std::vector<std::pair<std::string, std::string>> headers;
    bool allowed;
    std::optional<std::string> allowOrigin;
  };
  const std::vector<Case> cases = {
      {"dev_fetch", "http://127.0.0.1:5173/", {{"Origin", "http://127.0.0.1:5173"}}, true, "http://127.0.0.1:5173"},
      {"dev_image", "http://127.0.0.1:5173/", {{"Referer", "http://127.0.0.1:5173/src/main.ts"}}, true, std::nullopt},
      {"dev_media", "http://127.0.0.1:5173/", {}, true, std::nullopt},
      {"package_page_still", "file:///home/ada/notes/www/index.html", {{"Origin", "file://"}}, true, "*"},
      {"opaque_frame_of_package_page", "file:///home/ada/notes/www/index.html", {{"Origin", "null"}}, false,
       std::nullopt},
      {"other_port", "http://127.0.0.1:5174/", {{"Origin", "http://127.0.0.1:5174"}}, false, std::nullopt},
      {"other_port_frame", "http://127.0.0.1:5173/", {{"Origin", "http://127.0.0.1:5174"}}, false, std::nullopt},
      {"localhost_frame", "http://127.0.0.1:5173/", {{"Origin", "http://localhost:5173"}}, false, std::nullopt},
      {"remote_referer", "http://127.0.0.1:5173/", {{"Referer", "https://example.test/"}}, false, std::nullopt},
      {"remote_page", "https://example.test/", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    URLSchemeRequest request{*Url::parse("plmfile://localhost/persistent/a.txt"), "GET", c.headers, std::nullopt};
    if (c.document) request.mainDocumentURL = Url::parse(*c.document);
    const FilesystemURLAccess access = filesystemURLAccess(request, package, dev);
    EXPECT_EQ(access.allowed, c.allowed) << c.name;
    EXPECT_EQ(access.allowOrigin, c.allowOrigin) << c.name;
  }
  // Without a dev server (pelmora run) the same page is a network page like any other.
  URLSchemeRequest fromDev{*Url::parse("plmfile://localhost/persistent/a.txt"), "GET",
                           {{"Origin", "http://127.0.0.1:5173"}}, Url::parse("http://127.0.0.1:5173/")};
  // The dev-server argument is left out here and defaults to none, which turns the request allowed
  // in "dev_fetch" into a refused one.
  EXPECT_FALSE(filesystemURLAccess(fromDev, package).allowed);
}

}  // namespace
}  // namespace pelmora
