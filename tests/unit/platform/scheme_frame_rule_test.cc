// The content rule that keeps the app's files from frames of other pages.

#include "platform/linux/web_view/scheme_frame_rule_webkitgtk.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>
#include <vector>

namespace pelmora {
namespace {

std::vector<std::string> unlessFrameURLs(const std::string& json) {
  const nlohmann::json rules = nlohmann::json::parse(json);
  EXPECT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["action"]["type"], "block");
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], "^plmfile:");
  return rules[0]["trigger"]["unless-frame-url"].get<std::vector<std::string>>();
}

bool anyMatches(const std::vector<std::string>& patterns, const std::string& frameURL) {
  for (const std::string& pattern : patterns) {
    if (std::regex_search(frameURL, std::regex(pattern))) return true;
  }
  return false;
}

// Only the app's own documents load its files; under `pelmora dev --url` the dev server's pages
// are its own too, and no page of another origin that merely starts with the same text.
TEST(SchemeFrameRule, LetsTheAppsDocumentsAndTheDevServersOriginAndNoOther) {
  struct Case {
    const char* frameURL;
    bool run;  // loads without a dev origin
    bool dev;  // loads under dev --url http://127.0.0.1:5173
  };
  const std::vector<Case> cases = {
      {"file:///home/ada/notes/www/index.html", true, true},
      {"plmfile://localhost/persistent/page.html", true, true},
      {"http://127.0.0.1:5173/", false, true},
      {"http://127.0.0.1:5173/src/frame.html", false, true},
      {"http://127.0.0.1:51730/", false, false},
      {"http://127.0.0.1:5174/", false, false},
      {"http://127x0x0x1:5173/", false, false},
      {"http://localhost:5173/", false, false},
      {"about:srcdoc", false, false},
      {"blob:file:///0b7e", false, false},
      {"data:text/html,hi", false, false},
  };
  const std::vector<std::string> run = unlessFrameURLs(schemeFrameRuleJSON("plmfile"));
  const std::vector<std::string> dev = unlessFrameURLs(schemeFrameRuleJSON("plmfile", "http://127.0.0.1:5173"));
  for (const Case& c : cases) {
    EXPECT_EQ(anyMatches(run, c.frameURL), c.run) << c.frameURL;
    EXPECT_EQ(anyMatches(dev, c.frameURL), c.dev) << c.frameURL;
  }
  EXPECT_TRUE(anyMatches(unlessFrameURLs(schemeFrameRuleJSON("plmfile", "http://[::1]:5173")), "http://[::1]:5173/"));
}

}  // namespace
}  // namespace pelmora
