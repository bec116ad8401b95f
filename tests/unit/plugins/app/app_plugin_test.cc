/*
 * Sends exec commands for the app plugin through the host's command queue and checks the callback
 * scripts that the page receives. Exit answers the page first and reaches the handler only when
 * the run loop turns. The handler and the self-test mode are static, so they are shared between
 * tests and have to be set back after each one.
 */
#include "plugins/app/app_plugin.h"

#include "fakes/test_host.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

class AppPluginTest : public ::testing::Test {
 protected:
  AppPluginTest() { host.mapService("App", "PLMApp"); }
  ~AppPluginTest() override {
    // The handler may capture locals of a test, so it must not outlive that test.
    PLMApp::setExitHandler(nullptr);
    PLMApp::setSelfTest(false);
  }
  void call(const std::string& entry) {
    host.queue().enqueueCommandBatch("[" + entry + "]");
    host.queue().executePending();
  }
  testing::TestHost host;
};

TEST_F(AppPluginTest, ExitAnswersThenCallsTheHandlerOnALaterTurn) {
  std::vector<std::pair<int, std::string>> exits;
  PLMApp::setExitHandler([&](int code, const std::string& text) { exits.emplace_back(code, text); });
  call(R"(["App1","App","exit",[3,"2 passed, 1 failed"]])");
  ASSERT_EQ(host.callbacks().size(), 1u);
  EXPECT_EQ(host.callbacks()[0], "pelmora.require('pelmora/exec').nativeCallback('App1',1,null,0, 0)");
  EXPECT_TRUE(exits.empty());
  host.runLoop.runUntilIdle();
  EXPECT_EQ(exits, (std::vector<std::pair<int, std::string>>{{3, "2 passed, 1 failed"}}));
}

TEST_F(AppPluginTest, BadArgumentsOrNoHandlerAreErrors) {
  PLMApp::setExitHandler([](int, const std::string&) { FAIL() << "must not exit"; });
  call(R"(["A","App","exit",["x","y"]])");
  // 300 does not fit an exit status, which has eight bits.
  call(R"(["B","App","exit",[300,""]])");
  call(R"(["C","App","exit",[1,{}]])");
  PLMApp::setExitHandler(nullptr);
  call(R"(["D","App","exit",[0,"done"]])");
  host.runLoop.runUntilIdle();
  const auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 4u);
  // Looks for status 9 right after the callback id and before a quoted message, whatever the id
  // and wording.
  for (const auto& script : callbacks) EXPECT_NE(script.find("',9,\""), std::string::npos) << script;
}

TEST_F(AppPluginTest, IsSelfTestAnswersTheMode) {
  call(R"(["A","App","isSelfTest",[]])");
  PLMApp::setSelfTest(true);
  call(R"(["B","App","isSelfTest",[]])");
  const auto callbacks = host.callbacks();
  ASSERT_EQ(callbacks.size(), 2u);
  EXPECT_EQ(callbacks[0], "pelmora.require('pelmora/exec').nativeCallback('A',1,false,0, 0)");
  EXPECT_EQ(callbacks[1], "pelmora.require('pelmora/exec').nativeCallback('B',1,true,0, 0)");
}

}  // namespace
}  // namespace pelmora
