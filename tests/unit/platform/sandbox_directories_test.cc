/*
 * Checks how an app's data folder is taken over when its id changes. Each test builds homes under
 * a private XDG_DATA_HOME, calls adoptHome with an old and a new id, and then compares the
 * returned outcome with what is on disk. The variable belongs to the whole process, so the fixture
 * saves it before a test and puts it back afterwards. The cases cover a completed move, a new home
 * that already exists, user defaults present under both names, and sources or ids for which
 * nothing may be moved.
 */
#include "platform/sandbox_directories.h"

#include "fakes/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME pointed at a fresh folder for the test's life.
class AdoptHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates tests within one process and the process id separates parallel runs,
    // so no two share a folder.
    static int counter = 0;
    dataHome_ = fs::temp_directory_path() / ("pelmora-adopt-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dataHome_ / "pelmora");
    // An optional tells a variable that was unset from one that was set but empty, so TearDown can
    // restore either state.
    if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_ = previous;
    ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code error;
    fs::remove_all(dataHome_, error);
  }
  fs::path home(const std::string& appId) const { return dataHome_ / "pelmora" / appId; }
  // Creates the parent folders first because ofstream does not. The temporary stream closes at the
  // end of the statement, so the text is on disk when write returns.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A file that cannot be opened reads as empty text, so a match with non-empty text also proves
  // that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  fs::path dataHome_;
  std::optional<std::string> previous_;
};

// The preferences file carries the app id in its own name, so moving the folder is not enough: the
// file inside must be renamed to the new id as well.
TEST_F(AdoptHome, TheOldHomeMovesWithItsUserDefaults) {
  testing::LogCapture log;
  write(home("org.pelmora.notes") / "Documents" / "note.txt", "kept");
  write(home("org.pelmora.notes") / "Library" / "Preferences" / "org.pelmora.notes.plist", "defaults");
  EXPECT_EQ(SandboxDirectories::adoptHome("org.pelmora.notes", "org.example.notes"), SandboxDirectories::Adoption::Moved);
  EXPECT_FALSE(fs::exists(home("org.pelmora.notes")));
  EXPECT_EQ(read(home("org.example.notes") / "Documents" / "note.txt"), "kept");
  EXPECT_EQ(read(home("org.example.notes") / "Library" / "Preferences" / "org.example.notes.plist"), "defaults");
  // Gone under the old name, which shows a rename and not a copy.
  EXPECT_FALSE(fs::exists(home("org.example.notes") / "Library" / "Preferences" / "org.pelmora.notes.plist"));
  EXPECT_EQ(log.startingWith("Moved the app's data from ").size(), 1u);
  // The sandbox of the new id is the moved home.
  EXPECT_EQ(SandboxDirectories::forApplication("org.example.notes", "/app")->homeDirectory(), home("org.example.notes").string());
  // Done once: the next start finds nothing to move.
  EXPECT_EQ(SandboxDirectories::adoptHome("org.pelmora.notes", "org.example.notes"),
            SandboxDirectories::Adoption::NothingThere);
}

// With both homes present, neither is touched or merged: each keeps its own file, and the conflict
// is logged once.
TEST_F(AdoptHome, AHomeAlreadyThereIsNeverReplaced) {
  testing::LogCapture log;
  write(home("org.pelmora.notes") / "Documents" / "old.txt", "old");
  write(home("org.example.notes") / "Documents" / "new.txt", "new");
  EXPECT_EQ(SandboxDirectories::adoptHome("org.pelmora.notes", "org.example.notes"),
            SandboxDirectories::Adoption::BothThere);
  EXPECT_EQ(read(home("org.pelmora.notes") / "Documents" / "old.txt"), "old");
  EXPECT_EQ(read(home("org.example.notes") / "Documents" / "new.txt"), "new");
  EXPECT_FALSE(fs::exists(home("org.example.notes") / "Documents" / "old.txt"));
  EXPECT_EQ(log.startingWith("The data under ").size(), 1u);
}

// The home still moves, but the rename inside it is skipped because its target exists. Both files
// survive with their own content.
TEST_F(AdoptHome, UserDefaultsUnderTheNewNameAreNotReplaced) {
  write(home("org.pelmora.notes") / "Library" / "Preferences" / "org.pelmora.notes.plist", "old");
  write(home("org.pelmora.notes") / "Library" / "Preferences" / "org.example.notes.plist", "new");
  EXPECT_EQ(SandboxDirectories::adoptHome("org.pelmora.notes", "org.example.notes"), SandboxDirectories::Adoption::Moved);
  const fs::path preferences = home("org.example.notes") / "Library" / "Preferences";
  EXPECT_EQ(read(preferences / "org.example.notes.plist"), "new");
  EXPECT_EQ(read(preferences / "org.pelmora.notes.plist"), "old");
}

TEST_F(AdoptHome, NothingToMoveFromALinkOrAMissingHomeOrUnsafeIds) {
  const fs::path elsewhere = dataHome_ / "elsewhere";
  write(elsewhere / "secret.txt", "x");
  // SetUp already made the pelmora folder, so the link can be created in it directly.
  fs::create_directory_symlink(elsewhere, home("org.pelmora.linked"));
  EXPECT_EQ(SandboxDirectories::adoptHome("org.pelmora.linked", "org.example.linked"),
            SandboxDirectories::Adoption::NothingThere);
  // The link itself must stay where it was, not be followed or renamed.
  EXPECT_TRUE(fs::is_symlink(home("org.pelmora.linked")));
  EXPECT_FALSE(fs::exists(home("org.example.linked")));
  EXPECT_EQ(SandboxDirectories::adoptHome("org.pelmora.none", "org.example.none"),
            SandboxDirectories::Adoption::NothingThere);
  // A real home exists here, so the refusals below come from the ids and not from a missing
  // source.
  write(home("org.pelmora.same") / "a", "a");
  // The pairs are an id moved to itself, a target outside the pelmora folder, a source that
  // resolves to the data folder itself, and an empty target.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"org.pelmora.same", "org.pelmora.same"}, {"org.pelmora.same", "../escape"}, {"..", "org.example.x"},
           {"org.pelmora.same", ""}}) {
    EXPECT_EQ(SandboxDirectories::adoptHome(from, to), SandboxDirectories::Adoption::NothingThere) << from << " " << to;
  }
  EXPECT_EQ(read(home("org.pelmora.same") / "a"), "a");
}

}  // namespace
}  // namespace pelmora
