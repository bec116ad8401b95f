/*
 * Checks the key-value store behind user defaults, first as a contract and then as a file. The
 * contract tests run once against the plist store and once against the in-memory fake, so code
 * tested with the fake can rely on the same behaviour. The plist tests typically change a store,
 * write it with synchronize or by destroying it, and open a second store on the same path to see
 * what reached the disk. Another set starts from damaged files and expects a log line, a copy kept
 * aside and a working store. Each test that touches the disk has its own temporary folder.
 */
#include "platform/linux/files/user_defaults_plist.h"

#include "fakes/deep_property_list.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/log_capture.h"

#include "fakes/temp_folder.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// A temporary folder named after this test file.
struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("pelmora-defaults") {}
};

// Returns the bytes unchanged, NULs included. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so a store opened next sees the full
// content. Missing folders are not created.
void writeFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// The contract every UserDefaults keeps, run against the real store and the test double.
struct Store {
  // Becomes the suffix of the test name, where gtest accepts only letters, digits and underscores.
  std::string name;
  // Builds a new store for each test. The folder is for stores that keep a file; the fake ignores
  // it.
  std::function<std::unique_ptr<UserDefaults>(const fs::path& folder)> make;
};

class UserDefaultsContract : public ::testing::TestWithParam<Store> {
 protected:
  // Declared before the store, so it is created first and removed last. The plist store writes
  // pending changes when destroyed and needs the folder to be there still.
  TempFolder folder;
  std::unique_ptr<UserDefaults> defaults = GetParam().make(folder.path());
};

// A lookup takes the stored value first and the registered one second. Removing a key clears only
// the stored value, so the registered one is visible again.
TEST_P(UserDefaultsContract, PersistentValueHidesRegisteredOne) {
  EXPECT_FALSE(defaults->objectForKey("UserAgent"));
  defaults->registerDefaults({{"UserAgent", "registered"}, {"Other", 1}});
  EXPECT_EQ(defaults->objectForKey("UserAgent"), Json("registered"));
  ASSERT_TRUE(defaults->setObject("stored", "UserAgent"));
  EXPECT_EQ(defaults->objectForKey("UserAgent"), Json("stored"));
  defaults->removeObjectForKey("UserAgent");
  EXPECT_EQ(defaults->objectForKey("UserAgent"), Json("registered")) << "the registered value shows through again";
  // Registering again replaces the keys it names and keeps the rest, which is why Other is still 1
  // below.
  defaults->registerDefaults({{"UserAgent", "again"}});
  EXPECT_EQ(defaults->objectForKey("UserAgent"), Json("again"));
  EXPECT_EQ(defaults->objectForKey("Other"), Json(1));
}

TEST_P(UserDefaultsContract, StoringNullRemoves) {
  ASSERT_TRUE(defaults->setObject("x", "k"));
  // Storing null succeeds, unlike the refused values further down, and acts as a removal.
  EXPECT_TRUE(defaults->setObject(nullptr, "k"));
  EXPECT_FALSE(defaults->objectForKey("k"));
}

// Numbers are turned into text and true reads as 1. A list has no text form and gives nothing,
// just like a missing key.
TEST_P(UserDefaultsContract, StringForKeyReadsTextAndNumbers) {
  defaults->setObject("text", "s");
  defaults->setObject(42, "i");
  defaults->setObject(2.5, "r");
  defaults->setObject(true, "b");
  defaults->setObject(Json::array({"a"}), "list");
  EXPECT_EQ(defaults->stringForKey("s"), "text");
  EXPECT_EQ(defaults->stringForKey("i"), "42");
  EXPECT_EQ(defaults->stringForKey("r"), "2.5");
  EXPECT_EQ(defaults->stringForKey("b"), "1");
  EXPECT_FALSE(defaults->stringForKey("list"));
  EXPECT_FALSE(defaults->stringForKey("missing"));
}

// The name only labels a failure, as the values themselves may be hard to print.
struct RejectedCase {
  const char* name;
  Json value;
};

TEST_P(UserDefaultsContract, RefusesValuesThatAreNotPropertyLists) {
  Json deep = 1;
  // One level more than the limit. The accepted case at the end has exactly the limit, so the two
  // together pin the boundary.
  for (int i = 0; i < kMaximumPropertyListDepth + 1; ++i) deep = Json::array({deep});
  // A null inside a list is refused although a top-level null means removal. The unsigned case
  // exceeds the largest signed 64-bit value, and the text with a NUL is given an explicit length
  // because a plain literal would end at it.
  const std::vector<RejectedCase> rejected = {
      {"nested null", Json::array({1, nullptr})},
      {"NaN", std::numeric_limits<double>::quiet_NaN()},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"unsigned past signed range", std::numeric_limits<std::uint64_t>::max()},
      {"invalid UTF-8", "\xff\xfe"},
      {"NUL inside text", std::string("a\0b", 3)},
      {"invalid UTF-8 key", Json::object({{"\xc3", 1}})},
      {"too deep", deep},
  };
  for (const auto& c : rejected) {
    EXPECT_FALSE(defaults->setObject(c.value, "k")) << c.name;
    // Nothing valid was stored under k in this test, so a value here would mean a refused one got
    // in.
    EXPECT_FALSE(defaults->objectForKey("k")) << c.name;
  }
  // Keys obey the same text rule as values.
  EXPECT_FALSE(defaults->setObject("v", std::string("a\0b", 3)));
  Json deepEnough = 1;
  for (int i = 0; i < kMaximumPropertyListDepth; ++i) deepEnough = Json::array({deepEnough});
  EXPECT_TRUE(defaults->setObject(deepEnough, "deep"));
}

// Each thread writes only its own key and reads its neighbour's, so reads and writes of a key
// overlap while the final values stay predictable.
TEST_P(UserDefaultsContract, SafeFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        defaults->setObject(i, "key" + std::to_string(t));
        defaults->objectForKey("key" + std::to_string((t + 1) % 4));
        // True at 0, 50, 100 and 150, so each thread also writes through four times while the
        // others make changes.
        if (i % 50 == 0) defaults->synchronize();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(defaults->synchronize());
  // The last write of each thread is 199, so a lower number would mean a lost or reordered write.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(defaults->objectForKey("key" + std::to_string(t)), Json(199));
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UserDefaultsContract,
    ::testing::Values(Store{"Plist",
                            [](const fs::path& folder) -> std::unique_ptr<UserDefaults> {
                              return std::make_unique<PlistUserDefaults>((folder / "app.plist").string());
                            }},
                      Store{"Fake",
                            [](const fs::path&) -> std::unique_ptr<UserDefaults> {
                              return std::make_unique<testing::FakeUserDefaults>();
                            }}),
    [](const auto& info) { return info.param.name; });

// One static object is shared by all callers. Returning a reference also matters for the loops
// over items(), which refer to the object and would dangle on a temporary.
const Json& sampleValues() {
  static const Json values = {
      {"Pelmora-User-Agent", "Mozilla/5.0 (X11; Linux) <&> \"quoted\" é 日本"},
      {"PLMUUID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
      {"count", 7},
      {"negative", -123456789012LL},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"ratio", 0.1},
      {"whole real", 2.0},
      {"yes", true},
      {"no", false},
      {"empty text", ""},
      {"lines", "one\ntwo\r\nthree\ttab"},
      {"list", {1, "two", 3.5, false, Json::array(), Json::object()}},
      {"map", {{"inner", {{"deeper", {1, 2}}}}, {"key with spaces", "v"}}},
      {"bytes", Json::binary({0, 1, 2, 254, 255})},
  };
  return values;
}

TEST(PlistUserDefaults, ValuesSurviveAReload) {
  TempFolder folder;
  const std::string path = (folder.path() / "Library" / "Preferences" / "org.example.app.plist").string();
  {
    PlistUserDefaults defaults(path);
    // The braces around this store end its life before the file is read back, so the second store
    // can only know what is on disk.
    for (const auto& [key, value] : sampleValues().items()) ASSERT_TRUE(defaults.setObject(value, key)) << key;
    ASSERT_TRUE(defaults.synchronize());
  }
  EXPECT_TRUE(readFile(path).starts_with("<?xml")) << "written as an XML property list";

  PlistUserDefaults reloaded(path);
  for (const auto& [key, value] : sampleValues().items()) {
    const auto read = reloaded.objectForKey(key);
    ASSERT_TRUE(read) << key;
    EXPECT_EQ(*read, value) << key;
    // Json compares numbers by value across types, so 2 equals 2.0. The separate type check
    // catches a real that came back as an integer.
    EXPECT_EQ(read->type(), value.type()) << key;
  }
  EXPECT_EQ(reloaded.objectForKey("whole real")->type(), Json::value_t::number_float);
}

TEST(PlistUserDefaults, CreatesTheFolderOnFirstWrite) {
  TempFolder folder;
  const fs::path path = folder.path() / "a" / "b" / "c.plist";
  PlistUserDefaults defaults(path.string());
  // Constructing the store must not touch the disk; both missing folder levels appear only with
  // the first write.
  EXPECT_FALSE(fs::exists(path.parent_path())) << "nothing is written before it is asked for";
  defaults.setObject("v", "k");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(PlistUserDefaults, AtomicWriteLeavesOnlyTheFile) {
  TempFolder folder;
  const fs::path path = folder.path() / "app.plist";
  PlistUserDefaults defaults(path.string());
  for (int i = 0; i < 5; ++i) {
    defaults.setObject(i, "counter");
    ASSERT_TRUE(defaults.synchronize());
    // Checked after each write, so a temporary file left beside the real one would show up.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"app.plist"});
  }
  // The loop stores 0 to 4, and the file must hold the last.
  EXPECT_EQ(PlistUserDefaults(path.string()).objectForKey("counter"), Json(4));
}

// Registered values live only as long as the store object. The test looks both through a reloaded
// store and in the raw file for the key.
TEST(PlistUserDefaults, RegistrationDomainIsNotPersisted) {
  TempFolder folder;
  const std::string path = (folder.path() / "app.plist").string();
  {
    PlistUserDefaults defaults(path);
    defaults.registerDefaults({{"UserAgent", "Pelmora/1"}});
    defaults.setObject("kept", "Pelmora-User-Agent");
    ASSERT_TRUE(defaults.synchronize());
  }
  PlistUserDefaults reloaded(path);
  EXPECT_FALSE(reloaded.objectForKey("UserAgent"));
  EXPECT_EQ(reloaded.stringForKey("Pelmora-User-Agent"), "kept");
  EXPECT_EQ(readFile(path).find("<key>UserAgent</key>"), std::string::npos);
}

TEST(PlistUserDefaults, PendingChangesAreWrittenOnDestruction) {
  TempFolder folder;
  const std::string path = (folder.path() / "app.plist").string();
  {
    PlistUserDefaults defaults(path);
    // There is no synchronize call here: leaving the scope is what writes the value.
    defaults.setObject("soon", "k");
  }
  EXPECT_EQ(PlistUserDefaults(path).stringForKey("k"), "soon");
}

TEST(PlistUserDefaults, RemovalIsPersisted) {
  TempFolder folder;
  const std::string path = (folder.path() / "app.plist").string();
  {
    PlistUserDefaults defaults(path);
    defaults.setObject("a", "gone");
    defaults.setObject("b", "kept");
    // Both keys reach the file first, so the second write has to drop one that is really there.
    ASSERT_TRUE(defaults.synchronize());
    defaults.removeObjectForKey("gone");
    ASSERT_TRUE(defaults.synchronize());
  }
  PlistUserDefaults reloaded(path);
  EXPECT_FALSE(reloaded.objectForKey("gone"));
  EXPECT_EQ(reloaded.stringForKey("kept"), "b");
}

// The content is a std::string so that it can hold NUL bytes.
struct DamagedCase {
  const char* name;
  std::string content;
};

class DamagedFile : public ::testing::TestWithParam<DamagedCase> {};

// Follows a damaged file through its whole path: the store starts empty, logs one line, keeps the
// old bytes under a .damaged name, and then writes a good file in the old place.
TEST_P(DamagedFile, IsReportedKeptAsideAndReplaced) {
  TempFolder folder;
  const fs::path path = folder.path() / "app.plist";
  writeFile(path, GetParam().content);

  testing::LogCapture log;
  {
    PlistUserDefaults defaults(path.string());
    EXPECT_FALSE(defaults.objectForKey("anything"));
    // Must be exactly one line, and the assertion stops the test before the index below is used on
    // an empty list.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("User defaults file " + path.string() + " is damaged"))
        << log.lines()[0];
    EXPECT_EQ(readFile(path.string() + ".damaged"), GetParam().content) << "the damaged file is kept aside";
    defaults.setObject("fresh", "k");
    ASSERT_TRUE(defaults.synchronize());
  }
  EXPECT_EQ(PlistUserDefaults(path.string()).stringForKey("k"), "fresh");
  // The count covers the reopened store too, so a second damage report for the new file would fail
  // here.
  EXPECT_EQ(log.lines().size(), 1u) << "the replacement reads cleanly";
}

// Cases with NUL bytes pass an explicit length, 11 and 74, because a string built from the bare
// literal would stop at the first NUL. Change the length together with the text.
INSTANTIATE_TEST_SUITE_P(
    PlistUserDefaults, DamagedFile,
    ::testing::Values(DamagedCase{"Garbage", "this is not a property list \x01\x02"},
                      DamagedCase{"Empty", ""},
                      DamagedCase{"Truncated", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                               "<dict>\n\t<key>PLMUUID</key>\n\t<string>abc"},
                      DamagedCase{"NotADictionary",
                                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>"},
                      DamagedCase{"BinaryHeaderOnly", std::string("bplist00\0\0\0", 11)},
                      // libplist reads nesting recursively and overflowed the stack on these.
                      DamagedCase{"DeeplyNestedBinary", testing::deepBinaryPropertyList(100000)},
                      DamagedCase{"DeeplyNestedXml", testing::deepXmlPropertyList(100000)},
                      // libplist reads this one, then aborts on an assertion when it is walked.
                      DamagedCase{"BinaryKeyWithANul", testing::binaryPropertyListWithANulInAKey()},
                      DamagedCase{"XmlStringWithANul",
                                  std::string("<plist version=\"1.0\"><dict><key>k</key><string>a\0b</string></dict></plist>",
                                              74)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlistUserDefaults, ReadsBinaryPropertyLists) {
  plist_t root = plist_new_dict();
  // The dictionary takes ownership of each new node, so freeing the root later frees them all.
  plist_dict_set_item(root, "k", plist_new_string("v"));
  plist_dict_set_item(root, "n", plist_new_uint(5));
  char* raw = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &raw, &length);
  plist_free(root);
  // raw stays null if the conversion fails, and the copy below must not read from it.
  ASSERT_NE(raw, nullptr);
  // Copied with its length, since binary data contains NULs, and before libplist's buffer is
  // released.
  const std::string binary(raw, length);
  plist_to_bin_free(raw);

  TempFolder folder;
  const fs::path path = folder.path() / "app.plist";
  writeFile(path, binary);
  testing::LogCapture log;
  PlistUserDefaults defaults(path.string());
  // A binary file is a valid input and not a damaged one, although the store itself writes XML.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(defaults.stringForKey("k"), "v");
  EXPECT_EQ(defaults.objectForKey("n"), Json(5));
}

// A date is a valid property list value that the store does not take in. Only that key is dropped,
// with one log line naming it, and the file is not treated as damaged.
TEST(PlistUserDefaults, UnsupportedValueKindIsSkippedNotFatal) {
  TempFolder folder;
  const fs::path path = folder.path() / "app.plist";
  writeFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>when</key><date>2020-01-01T00:00:00Z</date>"
                  "<key>kept</key><string>yes</string></dict></plist>");
  testing::LogCapture log;
  PlistUserDefaults defaults(path.string());
  EXPECT_EQ(defaults.stringForKey("kept"), "yes");
  EXPECT_FALSE(defaults.objectForKey("when"));
  EXPECT_EQ(log.startingWith("User default when in ").size(), 1u);
  EXPECT_FALSE(fs::exists(path.string() + ".damaged"));
}

TEST(PlistUserDefaults, FailedWriteIsReportedAndKeepsTheValues) {
  TempFolder folder;
  // A regular file in place of the parent folder makes the write fail whatever rights the test
  // runs with, which a permission bit would not do for root.
  writeFile(folder.path() / "blocker", "a file where the folder should be");
  const std::string path = (folder.path() / "blocker" / "app.plist").string();
  testing::LogCapture log;
  PlistUserDefaults defaults(path);
  defaults.setObject("v", "k");
  EXPECT_FALSE(defaults.synchronize());
  ASSERT_EQ(log.startingWith("Could not write user defaults to " + path).size(), 1u);
  // The failed write does not cost the value in memory, and the listing below shows that it left
  // nothing behind on disk.
  EXPECT_EQ(defaults.stringForKey("k"), "v");
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"blocker"});

  fs::remove(folder.path() / "blocker");
  // No value is set in between, so the failed change must still have been pending for this call to
  // write it.
  EXPECT_TRUE(defaults.synchronize()) << "the next call tries again";
  EXPECT_EQ(PlistUserDefaults(path).stringForKey("k"), "v");
}

TEST(FakeUserDefaults, RecordsWhatWasWrittenThrough) {
  testing::FakeUserDefaults defaults(std::map<std::string, Json>{{"PLMUUID", "existing"}});
  EXPECT_EQ(defaults.stringForKey("PLMUUID"), "existing");
  defaults.setObject("new", "other");
  // A set value stays in memory until synchronize, so code that forgets the call can be caught
  // with the fake.
  EXPECT_EQ(defaults.persisted().count("other"), 0u);
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(defaults.persisted().at("other"), "new");
  defaults.setSynchronizeFails(true);
  defaults.setObject("later", "other");
  EXPECT_FALSE(defaults.synchronize());
  // A failed synchronize leaves the persisted copy at its earlier value, although the store itself
  // has been given the later one.
  EXPECT_EQ(defaults.persisted().at("other"), "new");
  // Failed calls are counted as well: one success and one failure make 2.
  EXPECT_EQ(defaults.synchronizeCount(), 2);
}

}  // namespace
}  // namespace pelmora
