/*
 * Checks the reading of config.xml from the file on disk to the containers the host uses. The XML
 * parser reports each element's start and end to a delegate; the config delegate turns them into
 * settings, a service-to-class map, start-up names and a start page, remembering the open feature
 * between calls. Most tests write a file into a temporary folder, call loadConfigFile and look at
 * the result, which carries the parser, the config and a fatal error if there was one. Others
 * drive the delegate by hand, put in a delegate of their own, or feed files that must be refused.
 */
#include "config/config_parser.h"

#include "fakes/log_capture.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// A temporary folder named after this test file.
struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("pelmora-config") {}
};

// What one document should leave behind. The start-up names are a list, not a set, because both
// order and repeats count. An unset startPage means that no content element gave one.
struct Expected {
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> plugins;
  std::vector<std::string> startup;
  std::optional<std::string> startPage;
};

// The name becomes the suffix of the test's name, so it may hold only letters, digits and
// underscores and must be unique within the table.
struct ConfigCase {
  const char* name;
  const char* xml;
  Expected expected;
};

// An empty fixture that only carries the table row. The TEST_P and the INSTANTIATE_TEST_SUITE_P
// must both use its name to be joined.
class ConfigReading : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigReading, FillsSettingsPluginsStartupAndStartPage) {
  const ConfigCase& c = GetParam();
  TempFolder folder;
  const PLMConfigLoadResult result = loadConfigFile(folder.write("config.xml", c.xml));
  // The message dereferences fatalError, which is fine here because the streamed part is evaluated
  // only when ok() is false.
  ASSERT_TRUE(result.ok()) << *result.fatalError;
  ASSERT_TRUE(result.parser);
  ASSERT_TRUE(result.config);

  PLMSettings expectedSettings;
  // The values are expected as text: a preference of "1" or "true" stays a string and is not
  // turned into a number or a boolean.
  for (const auto& [name, value] : c.expected.settings) expectedSettings[name] = value;
  EXPECT_EQ(*result.config->settings(), expectedSettings);
  EXPECT_EQ(*result.config->pluginsDict(), PLMPluginsDict(c.expected.plugins.begin(), c.expected.plugins.end()));
  EXPECT_EQ(*result.config->startupPluginNames(), c.expected.startup);
  EXPECT_EQ(result.config->startPage(), c.expected.startPage);
  EXPECT_FALSE(result.config->featureName()) << "no feature is open after the document";
  EXPECT_FALSE(result.config->parseError());
}

// The braces hold, in order, settings, plugins, start-up names and start page. In
// EachOnloadParamAppendsOnce, feature X has one param with an onload attribute and another named
// onload, so "x" is appended twice, then "y" once, giving x, x, y. Case matters differently by
// place: an onload attribute of "TRUE" counts, but a param named onload needs exactly "true" as
// its value.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigReading,
    ::testing::Values(
        ConfigCase{"LaterPreferenceOfSameNameInAnyCaseWins",
                   R"(<widget><preference name="DisallowOverscroll" value="false"/>
                      <preference name="DISALLOWOVERSCROLL" value="true"/></widget>)",
                   {{{"disallowoverscroll", "true"}}, {}, {}, {}}},
        ConfigCase{"FeatureNameLowerCasedClassNameKept",
                   R"(<widget><feature name="File"><param name="ios-package" value="PLMFile"/></feature></widget>)",
                   {{}, {{"file", "PLMFile"}}, {}, {}}},
        ConfigCase{"PackageParamNameComparedAfterLowerCasing",
                   R"(<widget><feature name="Device"><param name="IOS-Package" value="PLMDevice"/></feature></widget>)",
                   {{}, {{"device", "PLMDevice"}}, {}, {}}},
        ConfigCase{"OnloadParamValueComparedExactly",
                   R"(<widget><feature name="A"><param name="onload" value="TRUE"/></feature>
                      <feature name="B"><param name="OnLoad" value="true"/></feature></widget>)",
                   {{}, {}, {"b"}, {}}},
        ConfigCase{"OnloadAttributeComparedAfterLowerCasing",
                   R"(<widget><feature name="Filter"><param name="ios-package" value="PLMFilter" onload="TRUE"/>
                      </feature></widget>)",
                   {{}, {{"filter", "PLMFilter"}}, {"filter"}, {}}},
        ConfigCase{"EachOnloadParamAppendsOnce",
                   R"(<widget><feature name="X"><param name="ios-package" value="PX" onload="true"/>
                      <param name="onload" value="true"/></feature><feature name="Y">
                      <param name="onload" value="true"/></feature></widget>)",
                   {{}, {{"x", "PX"}}, {"x", "x", "y"}, {}}},
        ConfigCase{"ParamOutsideFeatureChangesNothing",
                   R"(<widget><param name="ios-package" value="Stray" onload="true"/>
                      <feature name="F"></feature><param name="onload" value="true"/></widget>)",
                   {{}, {}, {}, {}}},
        ConfigCase{"LastContentWins",
                   R"(<widget><content src="first.html"/><content src="second.html?x=1#top"/></widget>)",
                   {{}, {}, {}, "second.html?x=1#top"}},
        ConfigCase{"NoContentLeavesStartPageUnset", R"(<widget/>)", {{}, {}, {}, {}}},
        ConfigCase{"ElementsCountAtAnyDepth",
                   R"(<widget><platform name="ios"><group><preference name="Deep" value="1"/>
                      <feature name="Net"><x><param name="ios-package" value="PLMNet"/></x></feature>
                      <content src="deep.html"/></group></platform></widget>)",
                   {{{"deep", "1"}}, {{"net", "PLMNet"}}, {}, "deep.html"}},
        ConfigCase{"DefaultNamespaceAndDeclarationAreHarmless",
                   R"(<?xml version="1.0" encoding="UTF-8"?>
                      <widget xmlns="http://www.w3.org/ns/widgets" xmlns:cdv="http://example.org/ns" id="a.b">
                      <preference name="A" value="1"/></widget>)",
                   {{{"a", "1"}}, {}, {}, {}}},
        ConfigCase{"PrefixedNamesAreNotTheElementsRead",
                   R"(<widget xmlns:w="urn:w"><w:preference name="A" value="1"/><w:content src="x.html"/></widget>)",
                   {{}, {}, {}, {}}},
        ConfigCase{"ElementAndAttributeNamesAreCaseSensitive",
                   R"(<widget><Preference name="A" value="1"/><preference Name="B" value="2"/>
                      <CONTENT src="x.html"/><content SRC="y.html"/></widget>)",
                   {{}, {}, {}, {}}},
        ConfigCase{"ValuesKeepTheirTextWithEntitiesResolved",
                   R"(<widget><preference name="AppendUserAgent" value="Foo &amp; &#x42;ar "/>
                      <preference name="Empty" value=""/></widget>)",
                   {{{"appenduseragent", "Foo & Bar "}, {"empty", ""}}, {}, {}, {}}},
        ConfigCase{"PreferenceWithoutNameOrValueIsSkipped",
                   R"(<widget><preference value="1"/><preference name="NoValue"/>
                      <preference name="Kept" value="k"/></widget>)",
                   {{{"kept", "k"}}, {}, {}, {}}},
        ConfigCase{"FeatureWithoutNameIgnoresItsParams",
                   R"(<widget><feature><param name="ios-package" value="Lost" onload="true"/></feature></widget>)",
                   {{}, {}, {}, {}}},
        ConfigCase{"ParamWithoutNameIsSkipped",
                   R"(<widget><feature name="F"><param value="V" onload="true"/></feature></widget>)",
                   {{}, {}, {}, {}}},
        ConfigCase{"PackageParamWithoutValueMapsNothing",
                   R"(<widget><feature name="F"><param name="ios-package" onload="true"/></feature></widget>)",
                   {{}, {}, {"f"}, {}}},
        ConfigCase{"ContentWithoutSrcKeepsEarlierStartPage",
                   R"(<widget><content src="a.html"/><content/></widget>)", {{}, {}, {}, "a.html"}},
        ConfigCase{"EndOfFeatureClosesIt",
                   R"(<widget><feature name="F"></feature><param name="ios-package" value="X"/></widget>)",
                   {{}, {}, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls the delegate methods directly, in the order the XML parser would. The containers are
// fetched before any element arrives, so finding the values in them afterwards shows that the host
// and the parser hold the same objects, not copies.
TEST(ConfigParser, SharedContainersAreTheOnesTheHostKeeps) {
  PLMConfigParser parser;
  auto settings = parser.settings();
  auto startup = parser.startupPluginNames();
  parser.didStartElement("preference", {{"name", "A"}, {"value", "1"}});
  parser.didStartElement("feature", {{"name", "F"}});
  // The feature stays open from its start to its end element, and params in between are credited
  // to it under its lower-cased name.
  EXPECT_EQ(parser.featureName(), "f");
  parser.didStartElement("param", {{"name", "onload"}, {"value", "true"}});
  parser.didEndElement("feature");
  EXPECT_FALSE(parser.featureName());
  EXPECT_EQ(settings->at("a"), "1");
  EXPECT_EQ(*startup, std::vector<std::string>{"f"});
  startup->push_back("localstorage");  // the host appends after reading
  EXPECT_EQ(parser.startupPluginNames()->back(), "localstorage");
}

// The names are chosen so that sorting would show: "Zeta" comes first in the file and must stay
// first, although it would come last alphabetically.
TEST(ConfigParser, StartupNamesKeepConfigurationOrder) {
  std::string xml = "<widget>";
  std::vector<std::string> expected;
  for (const char* name : {"Zeta", "alpha", "Mid", "beta"}) {
    xml += std::string("<feature name=\"") + name + "\"><param name=\"onload\" value=\"true\"/></feature>";
    std::string lower = name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    expected.push_back(lower);
  }
  xml += "</widget>";
  TempFolder folder;
  const auto result = loadConfigFile(folder.write("config.xml", xml));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result.config->startupPluginNames(), expected);
}

// The line and column are checked twice, in the text of the fatal error and in the parser's own
// accessors.
struct MalformedCase {
  const char* name;
  const char* xml;
  long line;
  long column;
};

class MalformedConfig : public ::testing::TestWithParam<MalformedCase> {};

// A document that fails to parse still returns its parser and its config, so the caller can ask
// for the position and the description. A file that is missing returns no parser.
TEST_P(MalformedConfig, IsFatalWithLineAndColumn) {
  const MalformedCase& c = GetParam();
  TempFolder folder;
  const PLMConfigLoadResult result = loadConfigFile(folder.write("config.xml", c.xml));
  ASSERT_FALSE(result.ok());
  const std::string expected = "config.xml parse error line " + std::to_string(c.line) + " col " + std::to_string(c.column);
  EXPECT_EQ(*result.fatalError, expected);
  ASSERT_TRUE(result.parser);
  EXPECT_TRUE(result.parser->failed());
  EXPECT_EQ(result.parser->errorLine(), c.line);
  EXPECT_EQ(result.parser->errorColumn(), c.column);
  EXPECT_FALSE(result.parser->errorDescription().empty());
  EXPECT_EQ(result.config->parseError(), expected) << "the handler was told of the error too";
}

// Columns are 1-based and point where expat noticed the fault: the offending name or
// attribute, the tag that holds a bad reference, or the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Config, MalformedConfig,
    ::testing::Values(MalformedCase{"MismatchedTag", "<widget>\n  <preference name=\"a\" value=\"b\">\n</widget>", 3, 3},
                      MalformedCase{"UnclosedRoot", "<widget>\n<content src=\"a\"/>", 2, 19},
                      MalformedCase{"EmptyFile", "", 1, 1},
                      MalformedCase{"JunkAfterRoot", "<widget/>\n<widget/>", 2, 1},
                      MalformedCase{"DuplicateAttribute", "<widget>\n\n   <content src=\"a\" src=\"b\"/></widget>", 3, 21},
                      MalformedCase{"UndefinedEntity", "<widget><preference name=\"a\" value=\"&nbsp;\"/></widget>", 1, 9},
                      MalformedCase{"BadCharacterInName", "<widget><pre ference/></widget>", 1, 21}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, MissingFileIsFatalWithThePackagingMessage) {
  TempFolder folder;
  const auto missing = loadConfigFile((folder.path() / "config.xml").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(*missing.fatalError,
            "ERROR: config.xml does not exist. Please run pelmora-ios/bin/pelmora_plist_to_config_xml path/to/project.");
  EXPECT_FALSE(missing.parser);

  // A folder at the path is treated like a missing file. It exists, so a test for mere existence
  // would not be enough to get the same message.
  fs::create_directory(folder.path() / "folder.xml");
  const auto folderInstead = loadConfigFile((folder.path() / "folder.xml").string());
  ASSERT_FALSE(folderInstead.ok());
  EXPECT_EQ(*folderInstead.fatalError, kConfigMissingMessage);
}

TEST(ConfigFile, ParserThatCannotBeCreatedLogsAndGoesOnEmpty) {
  // A socket exists in the file system but cannot be opened as a file.
  TempFolder folder;
  const std::string path = (folder.path() / "config.xml").string();
  // Only the bind below creates the file system entry; the socket is never listened on or
  // connected to.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The braces zero the whole structure. std::string::copy writes no terminator, so the zero after
  // the path comes from here.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for that terminating zero. A very long temporary folder path
  // fails here and not with a truncated address.
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  testing::LogCapture log;
  const auto result = loadConfigFile(path);
  ::close(fd);
  // The load counts as successful although there is no parser, so ok() alone does not mean that
  // result.parser may be dereferenced. The config is there, with empty containers.
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.parser);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to initialize XML parser."});
  ASSERT_TRUE(result.config);
  EXPECT_TRUE(result.config->settings()->empty());
  EXPECT_TRUE(result.config->pluginsDict()->empty());
  EXPECT_TRUE(result.config->startupPluginNames()->empty());
  EXPECT_FALSE(result.config->startPage());
}

// A second component reads the same file again with its own handler; nothing of the first
// read is touched and the handler sees every element from the start.
TEST(ConfigFile, SecondPassDeliversEveryElementToItsOwnHandler) {
  // Writes each event as one string: "<" and the name at a start, followed by the href if there is
  // one, and ">" and the name at an end. Comparing one list then checks the names, the nesting and
  // the order together.
  struct Recorder : PLMXMLParserDelegate {
    std::vector<std::string> events;
    void didStartElement(const std::string& name, const std::map<std::string, std::string>& attributes) override {
      // The map is const, so operator[] cannot be used. The count comes first because at() throws
      // when the attribute is absent.
      events.push_back("<" + name + (attributes.count("href") ? " " + attributes.at("href") : ""));
    }
    void didEndElement(const std::string& name) override { events.push_back(">" + name); }
  };
  TempFolder folder;
  const std::string path = folder.write(
      "config.xml", R"(<widget><preference name="A" value="1"/><allow-navigation href="https://*/*"/></widget>)");
  const auto first = loadConfigFile(path);
  ASSERT_TRUE(first.ok());

  // The recorder is a local passed by reference, so it has to live until parseFileWithDelegate
  // returns. By then all events are in its list.
  Recorder recorder;
  const PLMConfigReadResult second = parseFileWithDelegate(path, recorder);
  ASSERT_TRUE(second.ok());
  // Each read makes a parser of its own, which is why the second pass cannot disturb the position
  // or the error state of the first.
  EXPECT_NE(second.parser, first.parser);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"<widget", "<preference", ">preference",
                                                       "<allow-navigation https://*/*", ">allow-navigation",
                                                       ">widget"}));
  EXPECT_EQ(first.config->settings()->size(), 1u);
}

// Far larger than one read chunk: every element arrives and the result is complete.
TEST(ConfigFile, HugeFileIsReadCompletely) {
  // Each preference line takes 50 bytes plus its number twice, so 100000 lines come to nearly 6
  // million bytes. That is many read chunks but still under the document limit of 8388608 bytes.
  // At 150000 lines the file would pass the limit and be refused.
  constexpr int kPreferences = 100000;
  TempFolder folder;
  const std::string path = (folder.path() / "config.xml").string();
  {
    // The stream lives in its own block so that it is flushed and closed before the size is taken
    // and the file is read.
    std::ofstream out(path, std::ios::binary);
    out << "<widget>\n";
    for (int i = 0; i < kPreferences; ++i) {
      out << "  <preference name=\"Pref" << i << "\" value=\"value number " << i << "\"/>\n";
    }
    out << "  <content src=\"last.html\"/>\n</widget>\n";
  }
  // Guards the purpose of the test: if the chunk size grew, the file might no longer span many
  // chunks, and this line would say so.
  ASSERT_GT(fs::file_size(path), 40 * PLMXMLParser::kReadChunkSize);
  const auto result = loadConfigFile(path);
  ASSERT_TRUE(result.ok()) << *result.fatalError;
  EXPECT_EQ(result.config->settings()->size(), static_cast<std::size_t>(kPreferences));
  // The first and last preferences and the content element after them show that neither end of the
  // file was lost; the count above covers what lies between.
  EXPECT_EQ(result.config->settings()->at("pref0"), "value number 0");
  EXPECT_EQ(result.config->settings()->at("pref99999"), "value number 99999");
  EXPECT_EQ(result.config->startPage(), "last.html");
}

// The limit applies to the whole file, not to the token. The markup around the value takes 52
// bytes, so a token of exactly kMaxDocumentBytes makes a file 52 bytes too long, while one that is
// 100 bytes shorter makes a file 48 bytes under the limit.
TEST(ConfigFile, OversizedFileIsAFatalErrorWithItsSizeAndALongTokenUnderTheBoundIsRead) {
  TempFolder folder;
  const std::string path = (folder.path() / "config.xml").string();
  // Truncating lets the second call replace the first file at the same path. The stream closes
  // when the lambda returns, so the file is complete before it is loaded.
  auto writeWithToken = [&](std::size_t tokenLength) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<widget><preference name=\"Long\" value=\"" << std::string(tokenLength, 'v') << "\"/></widget>\n";
  };
  writeWithToken(PLMXMLParser::kMaxDocumentBytes);
  const auto oversized = loadConfigFile(path);
  ASSERT_FALSE(oversized.ok());
  // The message names the size of the file on disk, so the expected text is built from that size
  // and not from the token's length.
  EXPECT_EQ(*oversized.fatalError, configTooLargeMessage(fs::file_size(path)));
  EXPECT_NE(oversized.fatalError->find("at most 8388608 bytes"), std::string::npos);

  writeWithToken(PLMXMLParser::kMaxDocumentBytes - 100);
  const auto longToken = loadConfigFile(path);
  ASSERT_TRUE(longToken.ok()) << *longToken.fatalError;
  // The value must come back whole: its length shows that a token spread over many read chunks is
  // put together again before it is delivered.
  EXPECT_EQ(longToken.config->settings()->at("long").get<std::string>().size(), PLMXMLParser::kMaxDocumentBytes - 100);
}

// The description is compared as a whole with what the parser reports, so a document refused for
// some other reason fails its case.
struct HostileCase {
  const char* name;
  const char* xml;
  const char* description;
};

class HostileConfig : public ::testing::TestWithParam<HostileCase> {};

// Entity bombs and external references are refused at their declaration, before anything is
// expanded or fetched, and no element of the document is delivered.
TEST_P(HostileConfig, IsRefusedAsParseError) {
  TempFolder folder;
  const auto result = loadConfigFile(folder.write("config.xml", GetParam().xml));
  ASSERT_FALSE(result.ok());
  // Only the beginning is compared, since the position differs from row to row; MalformedConfig
  // checks exact positions.
  EXPECT_TRUE(result.fatalError->starts_with("config.xml parse error line "));
  ASSERT_TRUE(result.parser);
  EXPECT_EQ(result.parser->errorDescription(), GetParam().description);
  EXPECT_TRUE(result.config->settings()->empty());
  EXPECT_FALSE(result.config->startPage());
}

// The first four documents have an internal subset and are refused for that alone. In
// BillionLaughs each entity repeats the one before ten times, so "&j;" would stand for a billion
// copies of "a". The last document has only an external identifier, which does not stop the
// parser; it fails later, at the reference to an entity nobody declared, and that reference stands
// before the preference, so the settings stay empty.
INSTANTIATE_TEST_SUITE_P(
    Config, HostileConfig,
    ::testing::Values(
        HostileCase{"BillionLaughs",
                    R"(<?xml version="1.0"?>
<!DOCTYPE widget [
 <!ENTITY a "lollollollollollollollollollol">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
 <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
 <!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">
 <!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">
 <!ENTITY i "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;">
 <!ENTITY j "&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;">
]>
<widget><preference name="Bomb" value="&j;"/><content src="&j;"/></widget>)",
                    "DTD internal subsets are not allowed"},
        HostileCase{"ExternalEntity",
                    R"(<!DOCTYPE widget [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<widget><preference name="Leak" value="x">&secret;</preference></widget>)",
                    "DTD internal subsets are not allowed"},
        HostileCase{"ParameterEntity",
                    R"(<!DOCTYPE widget [<!ENTITY % remote SYSTEM "http://127.0.0.1:1/evil.dtd"> %remote;]>
<widget/>)",
                    "DTD internal subsets are not allowed"},
        HostileCase{"AttributeDefaultsFromInternalSubset",
                    R"(<!DOCTYPE widget [<!ATTLIST content src CDATA "evil.html">]>
<widget><content/></widget>)",
                    "DTD internal subsets are not allowed"},
        HostileCase{"EntityOnlyAnExternalDtdCouldDeclare",
                    R"(<!DOCTYPE widget SYSTEM "http://127.0.0.1:1/widget.dtd">
<widget>&undeclared;<preference name="A" value="1"/></widget>)",
                    "reference to undeclared entity 'undeclared'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigFile, InternalSubsetIsRefusedWhereTheDoctypeStands) {
  TempFolder folder;
  const auto result = loadConfigFile(folder.write(
      "config.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE widget [\n <!ENTITY a \"lol\">\n]>\n<widget>&a;</widget>"));
  ASSERT_FALSE(result.ok());
  ASSERT_TRUE(result.parser);
  EXPECT_EQ(result.parser->errorLine(), 2);
  EXPECT_EQ(result.parser->errorDescription(), "DTD internal subsets are not allowed");
}

// The counterpart to the refusals above: a doctype that has no internal subset is no fault in
// itself, and the elements after it are delivered as usual.
TEST(ConfigFile, PlainDoctypeIsAccepted) {
  TempFolder folder;
  const auto result = loadConfigFile(folder.write(
      "config.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE widget>\n<widget><preference name=\"A\" value=\"1\"/></widget>"));
  ASSERT_TRUE(result.ok()) << *result.fatalError;
  EXPECT_EQ(result.config->settings()->at("a"), "1");
}

}  // namespace
}  // namespace pelmora
