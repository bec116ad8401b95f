// How the real program ends when a plugin misbehaves (tests/modules/hazard.so in the package's
// plugins/): a background task stuck in open() on a FIFO holds neither the page's exit nor
// --timeout, and the status stays what it was meant to be; a crash inside a plugin's action
// leaves a line naming the action and its module, and the process ends of the signal; a module
// cut short is refused with a reason, and the app runs without it.

#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pelmora::e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kHazardFeature[] =
    "<feature name=\"Hazard\"><param name=\"ios-package\" value=\"PLMTestHazard\"/></feature>";

class HostEndE2E : public ::testing::Test {
 protected:
  // A package running `script` after deviceready, with the hazard module in its plugins/.
  fs::path packageWith(const std::string& script) {
    const fs::path package = home.selfTestPackage("app", script, kHazardFeature);
    fs::create_directories(package / "plugins");
    fs::copy_file(PELMORA_HAZARD_MODULE, package / "plugins" / "hazard.so", fs::copy_options::overwrite_existing);
    return package;
  }
  // A FIFO nobody writes to.
  std::string fifo() {
    const std::string path = (home.root() / "nobody-writes").string();
    ::mkfifo(path.c_str(), 0600);
    return path;
  }

  ProgramHome home;
};

// The page starts a task that blocks in open() on the FIFO, and makes sure it has started.
std::string blockOnFifo(const std::string& fifo) {
  return "pelmora.exec.promise('Hazard', 'blockOnFifo', ['" + fifo + "']).catch(() => {});\n"
         "  await pelmora.exec.promise('Hazard', 'ping', []);\n"
         "  await new Promise((resolve) => setTimeout(resolve, 300));\n";
}

TEST_F(HostEndE2E, TheAppsExitEndsTheHostThoughATaskIsStuckInASystemCall) {
  const fs::path package = packageWith(blockOnFifo(fifo()) + "  finish(3, 'leaving');");
  ProgramRun run = home.run(package, {"--self-test", "--timeout", "60"}, 60);
  ASSERT_FALSE(run.killed) << "the host did not end\n" << run.log;
  EXPECT_EQ(run.status, 3) << run.log;
  EXPECT_EQ(run.output, "leaving");
  EXPECT_LT(run.seconds, 30) << run.log;
  EXPECT_NE(run.log.find("pelmora: a background task is still running (stuck in a system call?); the host ends "
                         "without waiting for it"),
            std::string::npos)
      << run.log;
}

TEST_F(HostEndE2E, TheTimeoutEndsTheHostThoughATaskIsStuckInASystemCall) {
  const fs::path package = packageWith(blockOnFifo(fifo()));  // and never exits
  ProgramRun run = home.run(package, {"--self-test", "--timeout", "3"}, 60);
  ASSERT_FALSE(run.killed) << "the host did not end\n" << run.log;
  EXPECT_EQ(run.status, 124) << run.log;
  EXPECT_LT(run.seconds, 30) << run.log;
  EXPECT_NE(run.log.find("pelmora: the page did not finish within 3 s"), std::string::npos) << run.log;
}

TEST_F(HostEndE2E, ACrashInAPluginsActionNamesTheActionAndItsModule) {
  const fs::path package = packageWith("  await pelmora.exec.promise('Hazard', 'crash', []);\n  finish(1, 'lived');");
  ProgramRun run = home.run(package, {"--self-test", "--timeout", "60"}, 60);
  ASSERT_FALSE(run.killed) << run.log;
  EXPECT_EQ(run.signal, SIGSEGV) << "status " << run.status << "\n" << run.log;
  EXPECT_NE(run.log.find("pelmora: fatal signal SIGSEGV in Hazard.crash (class PLMTestHazard, from " +
                         (package / "plugins" / "hazard.so").string() + ")\n"),
            std::string::npos)
      << run.log;
}

TEST_F(HostEndE2E, AModuleCutShortIsRefusedAndTheAppRunsWithoutIt) {
  const fs::path package = packageWith("  finish(0, await pelmora.exec.promise('Hazard', 'ping', []));");
  std::ifstream whole(PELMORA_HAZARD_MODULE, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  const fs::path cut = package / "plugins" / "notes.so";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, 4096);
  ProgramRun run = home.run(package, {"--self-test", "--timeout", "60"}, 60);
  ASSERT_FALSE(run.killed) << run.log;
  EXPECT_EQ(run.status, 0) << "signal " << run.signal << "\n" << run.log;
  EXPECT_EQ(run.output, "pong");
  EXPECT_NE(run.log.find("Loading the plugin module " + cut.string() + ".\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("ERROR: The plugin module " + cut.string() + " could not be loaded: " + cut.string() +
                         ": the file is cut short or damaged: it is 4096 bytes"),
            std::string::npos)
      << run.log;
}

}  // namespace
}  // namespace pelmora::e2e
