#include "fakes/file_test_host.h"
#include "plugins/file/filesystem_url_protocol.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

using testing::FileTestHost;

std::optional<std::string> header(const URLSchemeResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::string bodyOf(const URLSchemeResponse& response) { return std::string(response.body.begin(), response.body.end()); }

Url parsed(const std::string& text) { return *Url::parse(text); }

// Keeps the answer a scheme responder delivers.
struct RecordingState final : URLSchemeResponder::State {
  RecordingState(bool& answered, std::optional<URLSchemeResponse>& response) : answered(answered), response(response) {}
  void deliver(URLSchemeResponse delivered) override {
    response = std::move(delivered);
    answered = true;
  }
  bool& answered;
  std::optional<URLSchemeResponse>& response;
};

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
  URLSchemeResponse load(const std::string& url) {
    std::optional<URLSchemeResponse> answer;
    int answers = 0;
    PLMFilesystemURLProtocol::startLoading(service, parsed(url), [&](URLSchemeResponse response) {
      ++answers;
      answer = std::move(response);
    });
    EXPECT_EQ(answers, 1);
    return answer.value_or(URLSchemeResponse{});
  }

  FileTestHost host;
  std::shared_ptr<PLMFile> service;
};

TEST_F(FilesystemURLLoading, AnExistingFileLoadsWithItsType) {
  FileTestHost::writeText(host.documents() + "/img.png", "PNGDATA");
  URLSchemeResponse response = load("plmfile://localhost/persistent/img.png");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(header(response, "Content-Type"), "image/png");
  EXPECT_EQ(header(response, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(bodyOf(response), "PNGDATA");
}

TEST_F(FilesystemURLLoading, AQueryLoadsTheFileBeforeIt) {
  FileTestHost::writeText(host.temporary() + "/v.js", "x()");
  URLSchemeResponse response = load("plmfile://localhost/temporary/v.js?version=2");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(bodyOf(response), "x()");
}

TEST_F(FilesystemURLLoading, WhatCannotBeReadIsNotFound) {
  FileTestHost::writeText(host.documents() + "/../secret.txt", "secret");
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
  PLMFilesystemURLProtocol::startLoading(nullptr, parsed("plmfile://localhost/persistent/a"),
                                         [&](URLSchemeResponse response) { answer = std::move(response); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404) << "no file service";
}

TEST_F(FilesystemURLLoading, TheServiceRegistersTheSchemeWithItsWebView) {
  ASSERT_EQ(host.engine->view.schemeHandlers.count("plmfile"), 1u);
  FileTestHost::writeText(host.documents() + "/page.html", "<p>");
  bool answered = false;
  std::optional<URLSchemeResponse> response;
  // The read happens on the background queue, never inside the main-thread handler.
  host.engine->view.schemeHandlers["plmfile"](
      URLSchemeRequest{parsed("plmfile://localhost/persistent/page.html")},
      URLSchemeResponder(std::make_shared<RecordingState>(answered, response)));
  EXPECT_FALSE(answered);
  EXPECT_EQ(host.background.pendingCount(), 1u);
  host.drain();
  ASSERT_TRUE(answered);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(header(*response, "Content-Type"), "text/html");
  EXPECT_EQ(bodyOf(*response), "<p>");
}

}  // namespace
}  // namespace pelmora
