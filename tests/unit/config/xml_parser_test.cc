#include "config/xml_parser.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// A temporary folder named after this test file.
struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("pelmora-xml") {}
};

struct Recorder : PLMXMLParserDelegate {
  std::vector<std::string> events;
  void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override {
    std::string event = "<" + name;
    for (const auto& [key, value] : attributes) event += " " + key + "=" + value;
    events.push_back(event);
  }
  void didEndElement(const std::string& name) override { events.push_back("/" + name); }
  void parseErrorOccurred(long line, long column, const std::string& description) override {
    events.push_back("!" + std::to_string(line) + ":" + std::to_string(column) + " " + description);
  }
};

TEST(XMLParser, DeliversEventsInDocumentOrderWithQualifiedNames) {
  TempFolder folder;
  auto parser = PLMXMLParser::create(folder.write(
      "a.xml", R"(<root xmlns:p="urn:p"><p:item p:key="1" plain="x"/><Item/>text<!-- note --></root>)"));
  ASSERT_TRUE(parser);
  Recorder recorder;
  parser->setDelegate(&recorder);
  EXPECT_TRUE(parser->parse());
  EXPECT_FALSE(parser->failed());
  EXPECT_EQ(parser->errorLine(), 0);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"<root xmlns:p=urn:p", "<p:item p:key=1 plain=x", "/p:item",
                                                       "<Item", "/Item", "/root"}));
}

TEST(XMLParser, ReadsOtherEncodingsIntoUtf8) {
  TempFolder folder;
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r v=\"caf\xe9\"/>";
  auto parser = PLMXMLParser::create(folder.write("l.xml", latin1));
  ASSERT_TRUE(parser);
  Recorder recorder;
  parser->setDelegate(&recorder);
  ASSERT_TRUE(parser->parse());
  EXPECT_EQ(recorder.events.front(), "<r v=caf\xc3\xa9");
}

TEST(XMLParser, ErrorIsDeliveredOnceAndEndsTheEvents) {
  TempFolder folder;
  auto parser = PLMXMLParser::create(folder.write("bad.xml", "<a>\n<b></a>\n<c/>"));
  ASSERT_TRUE(parser);
  Recorder recorder;
  parser->setDelegate(&recorder);
  EXPECT_FALSE(parser->parse());
  EXPECT_EQ(parser->errorLine(), 2);
  EXPECT_EQ(parser->errorColumn(), 6);
  EXPECT_EQ(parser->errorDescription(), "mismatched tag");
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"<a", "<b", "!2:6 mismatched tag"}));

  // A parser reads its file once.
  recorder.events.clear();
  EXPECT_FALSE(parser->parse());
  EXPECT_TRUE(recorder.events.empty());
}

TEST(XMLParser, MissingFileGivesNoParser) {
  TempFolder folder;
  EXPECT_FALSE(PLMXMLParser::create((folder.path() / "none.xml").string()));
}

TEST(XMLParser, ThrowingHandlerEndsTheReadAsFailure) {
  struct Thrower : Recorder {
    void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override {
      Recorder::didStartElement(name, attributes);
      if (name == "boom") throw std::runtime_error("handler broke");
    }
  };
  TempFolder folder;
  auto parser = PLMXMLParser::create(folder.write("t.xml", "<a>\n  <boom/><after/>\n</a>"));
  ASSERT_TRUE(parser);
  Thrower thrower;
  parser->setDelegate(&thrower);
  EXPECT_FALSE(parser->parse());
  EXPECT_EQ(parser->errorDescription(), "the element handler failed: handler broke");
  EXPECT_EQ(parser->errorLine(), 2);
  EXPECT_EQ(thrower.events.back(), "!2:3 the element handler failed: handler broke");
  EXPECT_EQ(std::count(thrower.events.begin(), thrower.events.end(), "<after"), 0);
}

TEST(XMLParser, WithoutHandlerStillChecksTheDocument) {
  TempFolder folder;
  auto good = PLMXMLParser::create(folder.write("g.xml", "<a><b/></a>"));
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->parse());
  auto bad = PLMXMLParser::create(folder.write("b.xml", "<a><b></a>"));
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->parse());
}

// The file is consumed as it arrives: the first elements reach the handler while the writer
// still holds back the rest of the document. A reader that took the whole file first would
// never see an element before the writer let go, which the watchdog turns into a failure.
TEST(XMLParser, StreamsTheFileInChunks) {
  TempFolder folder;
  const std::string path = (folder.path() / "stream.xml").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

  std::mutex lock;
  std::condition_variable changed;
  bool firstElementSeen = false;
  bool watchdogFired = false;

  struct Watcher : PLMXMLParserDelegate {
    std::mutex* lock;
    std::condition_variable* changed;
    bool* seen;
    int items = 0;
    void didStartElement(const std::string& name, const std::map<std::string, std::string>&) override {
      if (name != "item") return;
      if (++items == 1) {
        std::lock_guard guard(*lock);
        *seen = true;
        changed->notify_all();
      }
    }
  } watcher;
  watcher.lock = &lock;
  watcher.changed = &changed;
  watcher.seen = &firstElementSeen;

  constexpr int kItemsPerHalf = 20000;
  std::thread writer([&] {
    std::ofstream out(path, std::ios::binary);
    std::string half;
    for (int i = 0; i < kItemsPerHalf; ++i) half += "<item n=\"" + std::to_string(i) + "\"/>\n";
    out << "<root>\n" << half << std::flush;
    {
      std::unique_lock guard(lock);
      if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return firstElementSeen; })) watchdogFired = true;
    }
    out << half << "</root>\n";
  });

  auto parser = PLMXMLParser::create(path);
  ASSERT_TRUE(parser);
  parser->setDelegate(&watcher);
  const bool parsed = parser->parse();
  writer.join();
  EXPECT_TRUE(parsed) << parser->errorDescription();
  EXPECT_FALSE(watchdogFired) << "no element arrived before the whole file was written";
  EXPECT_EQ(watcher.items, 2 * kItemsPerHalf);
}

}  // namespace
}  // namespace pelmora
