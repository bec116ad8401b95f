/*
 * Checks how URLs opened in the app reach the page as scripts. Notifications drive the plugin: one
 * carries a URL, another says that a page has loaded, and the scripts recorded by the fake engine
 * show what was forwarded and when. Before the first load the plugin keeps one pending URL; after
 * it, URLs go straight through. The last test looks at the script text alone, for URLs that would
 * break a carelessly quoted string.
 */
#include "plugins/handle_open_url/handle_open_url.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

// Dereferences the parse result directly, so the text has to be a URL that parses.
Url url(const std::string& text) { return *Url::parse(text); }

class HandleOpenURLTest : public ::testing::Test {
 protected:
  HandleOpenURLTest() {
    plugin = std::make_shared<PLMHandleOpenURL>(host.engine);
    host.controller->registerPlugin(plugin, "PLMHandleOpenURL");
  }
  // The default notification center outlives the test, so the plugin has to stop listening here,
  // or posts of a later test could still reach it. After DisposedServiceNoLongerListens this is
  // the second dispose(), which therefore has to be harmless.
  ~HandleOpenURLTest() override { plugin->dispose(); }

  void open(const std::string& text) {
    NotificationCenter::defaultCenter().post(kPLMPluginHandleOpenURLNotification, nullptr, url(text));
  }
  void pageLoads() { NotificationCenter::defaultCenter().post(kPLMPageDidLoadNotification, this, 0); }

  // Keeps just the scripts that mention handleOpenURL, in the order they were run, so that other
  // scripts sent to the engine don't upset the counts.
  std::vector<std::string> forwarded() const {
    std::vector<std::string> scripts;
    for (const auto& script : host.engine->scripts) {
      if (script.find("handleOpenURL") != std::string::npos) scripts.push_back(script);
    }
    return scripts;
  }

  testing::TestHost host;
  std::shared_ptr<PLMHandleOpenURL> plugin;
};

TEST_F(HandleOpenURLTest, URLsBeforeTheFirstLoadAreHeldAndOnlyTheLatestIsForwardedOnce) {
  open("myscheme://first");
  open("myscheme://second");
  EXPECT_TRUE(forwarded().empty());
  // The second URL replaced the first while waiting; there is one slot, not a queue.
  EXPECT_EQ(plugin->url()->absoluteString(), "myscheme://second");

  pageLoads();
  EXPECT_EQ(forwarded(), std::vector<std::string>{PLMHandleOpenURL::openURLScript("myscheme://second")});
  EXPECT_FALSE(plugin->url());
  EXPECT_TRUE(plugin->pageLoaded());

  pageLoads();  // a reload forwards nothing again
  EXPECT_EQ(forwarded().size(), 1u);
}

TEST_F(HandleOpenURLTest, AfterTheFirstLoadEachURLIsForwardedAtOnceAndNotKept) {
  pageLoads();
  EXPECT_TRUE(forwarded().empty());
  open("myscheme://a");
  open("myscheme://b?x=1#y");
  EXPECT_EQ(forwarded(), (std::vector<std::string>{PLMHandleOpenURL::openURLScript("myscheme://a"),
                                                   PLMHandleOpenURL::openURLScript("myscheme://b?x=1#y")}));
  EXPECT_FALSE(plugin->url());
}

TEST_F(HandleOpenURLTest, APostWithoutAURLChangesNothing) {
  // The payload is a std::string, not a Url. Its text would be a fine URL, so this shows that the
  // payload's type decides.
  NotificationCenter::defaultCenter().post(kPLMPluginHandleOpenURLNotification, nullptr, std::string("myscheme://x"));
  pageLoads();
  EXPECT_TRUE(forwarded().empty());
}

TEST_F(HandleOpenURLTest, DisposedServiceNoLongerListens) {
  plugin->dispose();
  pageLoads();
  open("myscheme://late");
  EXPECT_TRUE(forwarded().empty());
}

// Whatever the text holds, the script carries it as one string literal that reads back as the
// text, with no raw line end and no "</" in the script.
TEST(HandleOpenURLScript, TheURLIsOneJSONStringLiteral) {
  const std::string prefix = "document.addEventListener('deviceready',function(){var url=";
  // What follows the literal is the same for every text.
  const std::string suffix = PLMHandleOpenURL::openURLScript("").substr(prefix.size() + 2);
  for (const std::string& text : {std::string("myscheme://x"), std::string("myscheme://x/\");alert(1);//"),
                                 std::string("myscheme://x/');alert(1);//"), std::string("myscheme://x\\\"+alert(1)+\""),
                                 std::string("myscheme://a\nb\rc"), std::string("myscheme://a\u2028b\u2029c"),
                                 std::string("myscheme://</script><script>alert(1)</script>"),
                                 std::string("myscheme://x\";try{alert(1)}finally{//"),
                                 std::string("myscheme://\xff\xfe broken UTF-8")}) {
    SCOPED_TRACE(text);
    const std::string script = PLMHandleOpenURL::openURLScript(text);
    ASSERT_TRUE(script.starts_with(prefix));
    ASSERT_TRUE(script.ends_with(suffix));
    // With exceptions turned off, a parse error gives a discarded value, which then fails
    // is_string() and ends the test with the text named by SCOPED_TRACE.
    const Json literal =
        Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()), nullptr, false);
    ASSERT_TRUE(literal.is_string());
    if (text.find('\xff') == std::string::npos) {
      EXPECT_EQ(literal.get<std::string>(), text);
    } else {
      // The bytes 0xff and 0xfe can't occur in UTF-8, so each is replaced by one U+FFFD and the
      // literal can't equal the input.
      EXPECT_EQ(literal.get<std::string>(), "myscheme://\uFFFD\uFFFD broken UTF-8");
    }
    EXPECT_EQ(script.find_first_of("\n\r"), std::string::npos);
    // JSON permits these two separators unescaped within a string, but older JavaScript engines
    // treat them as line ends, which would cut the literal in two.
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
    EXPECT_EQ(script.find("\u2029"), std::string::npos);
    // An HTML parser ends a script element at its closing tag even inside a string literal, so the
    // slash or the bracket has to be escaped.
    EXPECT_EQ(script.find("</"), std::string::npos);
  }
}

}  // namespace
}  // namespace pelmora
