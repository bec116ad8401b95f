#include "crash_report.h"

#include "bridge/running_action.h"
#include "fakes/test_host.h"
#include "pelmora/command_delegate.h"
#include "pelmora/plugin.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>

namespace pelmora {
namespace {

// Crashes on purpose: "crash" on the main thread, "crashLater" in a background task it starts.
class PLMTestCrash : public PLMPlugin {
 public:
  explicit PLMTestCrash(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
    registerAction("crash", &PLMTestCrash::crash);
    registerAction("crashLater", &PLMTestCrash::crashLater);
  }
  // A store to a page that may not be touched: a real SIGSEGV, which the undefined behaviour
  // sanitizer does not stop first as it stops a store through a null pointer.
  static void crashNow() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    volatile int* forbidden = static_cast<volatile int*>(page);
    *forbidden = 1;
  }
  void crash(const PLMInvokedUrlCommand&) { crashNow(); }
  void crashLater(const PLMInvokedUrlCommand&) { commandDelegate()->runInBackground([] { crashNow(); }); }
};
PLM_REGISTER_PLUGIN_CLASS(PLMTestCrash);

std::string lineFor(int signal, const RunningAction* action, std::size_t size = 1024) {
  std::string buffer(size, '\0');
  buffer.resize(crashReportLine(signal, action, buffer.data(), buffer.size()));
  return buffer;
}

TEST(CrashReport, TheLineNamesTheSignalTheActionAndItsModule) {
  const RunningAction inModule{"Notes", "save", "NotesPlugin", "/app/plugins/notes.so", false};
  const RunningAction builtIn{"Zip", "unzip", "ZipPlugin", nullptr, true};
  const RunningAction forged{"Notes\nERROR: forged", "save", "NotesPlugin", nullptr, false};
  EXPECT_EQ(lineFor(SIGSEGV, &inModule),
            "pelmora: fatal signal SIGSEGV in Notes.save (class NotesPlugin, from /app/plugins/notes.so)\n");
  EXPECT_EQ(lineFor(SIGBUS, &builtIn),
            "pelmora: fatal signal SIGBUS in a background task of Zip.unzip (class ZipPlugin, built into the host)\n");
  EXPECT_EQ(lineFor(SIGABRT, nullptr), "pelmora: fatal signal SIGABRT outside any plugin action\n");
  EXPECT_EQ(lineFor(SIGILL, &forged),
            "pelmora: fatal signal SIGILL in Notes?ERROR: forged.save (class NotesPlugin, built into the host)\n");
  // Cut to the buffer, still one whole line.
  EXPECT_EQ(lineFor(SIGFPE, &inModule, 24), "pelmora: fatal signal S\n");
}

// Runs `action` of the crashing service through a host's command queue, with the report installed
// and no core file written.
void runCrashingAction(const std::string& action) {
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  installCrashReport();
  testing::TestHost host;
  host.mapService("Crash", "PLMTestCrash");
  host.queue().enqueueCommandBatch(R"([["Crash1","Crash",")" + action + R"(",[]]])");
  host.queue().executePending();
  host.background.runAllOnWorker();
}

// The end the report hands a fault on to: the default one (the process dies of the signal), or,
// in a build with a sanitizer, the sanitizer's own handler, which reports and exits.
bool endedOfSegmentationFault(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
  if (WIFSIGNALED(status)) return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

TEST(CrashReportDeathTest, ACrashInAnActionIsNamedAndTheProcessEndsWithTheSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runCrashingAction("crash"), endedOfSegmentationFault,
              "pelmora: fatal signal SIGSEGV in Crash\\.crash \\(class PLMTestCrash, built into the host\\)\n");
  EXPECT_EXIT(runCrashingAction("crashLater"), endedOfSegmentationFault,
              "pelmora: fatal signal SIGSEGV in a background task of Crash\\.crashLater \\(class PLMTestCrash, "
              "built into the host\\)\n");
  EXPECT_EXIT(
      {
        installCrashReport();
        ::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "pelmora: fatal signal SIGABRT outside any plugin action\n");
}

}  // namespace
}  // namespace pelmora
