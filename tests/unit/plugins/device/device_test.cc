/*
 * Checks the answer that the Device service sends to getDeviceInfo and the life of the identifier
 * in it. A test sets up a host with fake device info and fake user defaults, sends a command
 * through the bridge queue, runs the background work and then the run loop, and reads the JSON out
 * of the resulting callback script. The fakes count vendor queries and flushes, so a test can tell
 * a stored identifier from one fetched again. Later tests take away the vendor identifier, the
 * defaults or the device to see what the answer falls back to.
 */
#include "plugins/device/device.h"

#include "fakes/fake_device_info.h"
#include "fakes/fake_user_defaults.h"
#include "fakes/test_host.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

using testing::FakeDeviceInfo;
using testing::FakeUserDefaults;

// A host whose platform has the device and the user defaults the test controls.
struct DeviceHost : testing::TestHost {
  // The platform pointers are set before the controller is created from them; a false flag leaves
  // its pointer null, which stands for a platform lacking that facility. The persisted map fills
  // the defaults before any of this, as if an earlier run had left it.
  explicit DeviceHost(bool withDefaults = true, bool withDevice = true, std::map<std::string, Json> persisted = {})
      : defaults(std::move(persisted)) {
    platform.deviceInfo = withDevice ? &device : nullptr;
    platform.userDefaults = withDefaults ? &defaults : nullptr;
    controller = PLMViewController::create(platform, PLMViewController::Options{});
    controller->setWebViewEngine(engine);
    mapService("Device", "PLMDevice");
  }
  // The plugins go before the platform doubles they use.
  ~DeviceHost() { controller.reset(); }

  // The cast gives a null pointer if the instance registered under this service name is of another
  // type.
  std::shared_ptr<PLMDevice> plugin() {
    return std::dynamic_pointer_cast<PLMDevice>(controller->getCommandInstance("Device"));
  }

  // Runs getDeviceInfo through the bridge and answers the dictionary it sent.
  Json ask(const std::string& callbackId = "Device1") {
    // The count is taken first because one host may be asked several times; exactly one more
    // callback must appear, whatever came before.
    const std::size_t before = callbacks().size();
    queue().enqueueCommandBatch(R"([[")" + callbackId + R"(","Device","getDeviceInfo",[]]])");
    queue().executePending();
    // The order matters: the command has only queued its work so far, the worker then produces the
    // answer, and the run loop delivers it. Without either step the callback count would not have
    // grown.
    background.runAllOnWorker();
    runLoop.runUntilIdle();
    const auto all = callbacks();
    if (all.size() != before + 1) {
      ADD_FAILURE() << "expected one answer, got " << all.size() - before;
      return nullptr;
    }
    const std::string& script = all.back();
    // The script is matched as text, for example nativeCallback('Device1',1,{...},0, 0). The 1
    // after the callback id marks an OK status, so an error answer fails to match here.
    const std::string head = "nativeCallback('" + callbackId + "',1,";
    const std::size_t at = script.find(head);
    // Searched from the end, so that the same characters inside a JSON string could not cut the
    // dictionary short.
    const std::size_t tail = script.rfind(",0, 0)");
    if (at == std::string::npos || tail == std::string::npos) {
      ADD_FAILURE() << "not an OK answer without keep-callback: " << script;
      return nullptr;
    }
    const std::size_t start = at + head.size();
    return Json::parse(script.substr(start, tail - start));
  }

  FakeDeviceInfo device;
  FakeUserDefaults defaults;
};

// The form of a random (version 4) UUID in capitals: the third group starts with 4 and the fourth
// with 8, 9, A or B. A lower-case identifier does not match.
const std::regex kUuidForm("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

TEST(Device, AnswersTheSevenKeysWithTheirTypes) {
  DeviceHost host;
  host.device.virtualDevice = false;
  const Json answer = host.ask();
  // Whole objects are compared, so a missing or an extra key fails as well as a wrong value.
  EXPECT_EQ(answer, (Json{{"manufacturer", "Pine64"},
                          {"model", "Pine64 PinePhone (1.2)"},
                          {"platform", "Linux"},
                          {"version", "12"},
                          {"uuid", "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E"},
                          {"pelmora", "4.0.1"},
                          {"isVirtual", false}}));
  EXPECT_TRUE(answer["isVirtual"].is_boolean()) << "a boolean, not the number 0";
  EXPECT_TRUE(answer["pelmora"].is_string()) << "a text, not a number";
}

TEST(Device, ReportsAVirtualDevice) {
  DeviceHost host;
  host.device.virtualDevice = true;
  EXPECT_EQ(host.ask()["isVirtual"], true);
}

TEST(Device, ArgumentsAreIgnored) {
  DeviceHost host;
  host.queue().enqueueCommandBatch(R"([["D9","Device","getDeviceInfo",[1,"x",{"a":null}]]])");
  host.queue().executePending();
  host.background.runAllOnWorker();
  host.runLoop.runUntilIdle();
  ASSERT_EQ(host.callbacks().size(), 1u);
  EXPECT_NE(host.callbacks()[0].find("nativeCallback('D9',1,{"), std::string::npos);
}

TEST(Device, TheSystemIsReadOffTheMainThread) {
  // Reading the firmware and writing the user defaults took 27-38 ms of the main thread.
  DeviceHost host;
  host.queue().enqueueCommandBatch(R"([["D1","Device","getDeviceInfo",[]]])");
  host.queue().executePending();
  // At this point the command has been executed but its background job has not run, so both
  // counters must still be zero and one job must be waiting.
  EXPECT_EQ(host.device.vendorQueries, 0) << "the main thread asked the device";
  EXPECT_EQ(host.defaults.synchronizeCount(), 0) << "the main thread wrote the user defaults";
  EXPECT_EQ(host.background.pendingCount(), 1u);
  host.background.runAllOnWorker();
  host.runLoop.runUntilIdle();
  EXPECT_EQ(host.device.vendorQueries, 1);
  EXPECT_EQ(host.callbacks().size(), 1u);
}

TEST(Device, FirstCallsAtOnceAnswerOneIdentifier) {
  DeviceHost host;
  host.device.vendorIdentifier = std::nullopt;  // random ones, made on first use
  auto plugin = host.plugin();
  // Sized before the threads start, so each thread writes to its own element and none of them
  // moves. The calls go straight to the plugin, past the queue. With no vendor identifier, two
  // callers that each made one would almost surely differ.
  std::vector<std::string> answers(8);
  std::vector<std::thread> callers;
  for (auto& answer : answers) callers.emplace_back([&] { answer = plugin->uniqueAppInstanceIdentifier(&host.device); });
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, answers.front());
  EXPECT_EQ(host.defaults.persisted().at("PLMUUID"), answers.front());
}

TEST(Device, PelmoraVersion) { EXPECT_EQ(PLMDevice::pelmoraVersion(), "4.0.1"); }

TEST(Device, FirstCallStoresTheVendorIdentifierAndFlushes) {
  DeviceHost host;
  EXPECT_EQ(host.ask()["uuid"], "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E");
  EXPECT_EQ(host.defaults.persisted().at("PLMUUID"), "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E");
  EXPECT_EQ(host.defaults.synchronizeCount(), 1);
  EXPECT_EQ(host.device.vendorQueries, 1);
}

TEST(Device, SecondCallAnswersTheStoredTextWithoutAskingTheVendorIdentifier) {
  DeviceHost host;
  const Json first = host.ask("A");
  // Were the device asked again, this other value would show up in the second answer.
  host.device.vendorIdentifier = "11111111-2222-4333-8444-555555555555";  // a later change of the device's id
  const Json second = host.ask("B");
  EXPECT_EQ(second["uuid"], first["uuid"]);
  EXPECT_EQ(host.device.vendorQueries, 1);
  EXPECT_EQ(host.defaults.synchronizeCount(), 1);
}

// The name becomes the suffix of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct StoredCase {
  const char* name;
  Json stored;
  std::string answered;
};

class StoredIdentifier : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredIdentifier, IsAnsweredUnchangedWhateverItsForm) {
  DeviceHost host;
  // Stored without a flush, so the zero flush count below shows that the plugin wrote nothing of
  // its own.
  host.defaults.setObject(GetParam().stored, "PLMUUID");
  EXPECT_EQ(host.ask()["uuid"], GetParam().answered);
  EXPECT_EQ(host.device.vendorQueries, 0);
  EXPECT_EQ(host.defaults.synchronizeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, StoredIdentifier,
                         ::testing::Values(StoredCase{"uuid", "6F9619FF-8B86-4011-B42D-00C04FC964FF",
                                                      "6F9619FF-8B86-4011-B42D-00C04FC964FF"},
                                           StoredCase{"lower_case", "6f9619ff-8b86-4011-b42d-00c04fc964ff",
                                                      "6f9619ff-8b86-4011-b42d-00c04fc964ff"},
                                           StoredCase{"any_text", "not a uuid at all", "not a uuid at all"},
                                           StoredCase{"empty_text", "", ""}),
                         [](const auto& info) { return info.param.name; });

TEST(Device, WithoutVendorIdentifierARandomOneIsMadeOnceAndKept) {
  DeviceHost host;
  host.device.vendorIdentifier = std::nullopt;
  const std::string first = host.ask("A")["uuid"];
  EXPECT_TRUE(std::regex_match(first, kUuidForm)) << first;
  EXPECT_EQ(host.defaults.persisted().at("PLMUUID"), first);
  EXPECT_EQ(host.ask("B")["uuid"], first);
}

TEST(Device, IdentifierStoredByAnEarlierRunIsKept) {
  DeviceHost host(true, true, {{"PLMUUID", "6F9619FF-8B86-4011-B42D-00C04FC964FF"}});
  host.device.vendorIdentifier = "11111111-2222-4333-8444-555555555555";
  EXPECT_EQ(host.ask()["uuid"], "6F9619FF-8B86-4011-B42D-00C04FC964FF");
}

TEST(Device, AFailedFlushIsLoggedAndTheIdentifierStillAnswered) {
  DeviceHost host;
  host.defaults.setSynchronizeFails(true);
  EXPECT_EQ(host.ask("A")["uuid"], "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E");
  // The full text is matched, so rewording the log message in the plugin means changing it here
  // too. A count of one also rules out repeated logging within the first answer.
  EXPECT_EQ(host.log.count("Could not write the user defaults; the application-instance identifier is kept in memory for now."), 1u);
  // Kept in memory: the next answer is the same, and a later flush writes it.
  host.device.vendorIdentifier = std::nullopt;
  // With the vendor identifier gone, making a new one would give a random text, so getting the old
  // value back proves that it was kept.
  EXPECT_EQ(host.ask("B")["uuid"], "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E");
  host.defaults.setSynchronizeFails(false);
  ASSERT_TRUE(host.defaults.synchronize());
  EXPECT_EQ(host.defaults.persisted().at("PLMUUID"), "0E5A7C3F-2D41-4B6A-9C1E-7F3B2A1D4C5E");
}

TEST(Device, WithoutUserDefaultsOneIdentifierServesTheProcess) {
  DeviceHost host(/*withDefaults=*/false);
  host.device.vendorIdentifier = std::nullopt;
  // With no store to read from, the second answer can match the first only if the identifier is
  // held in memory between commands.
  const std::string first = host.ask("A")["uuid"];
  EXPECT_TRUE(std::regex_match(first, kUuidForm)) << first;
  EXPECT_EQ(host.ask("B")["uuid"], first);
}

TEST(Device, WithoutDeviceInfoTheAnswerStillComes) {
  DeviceHost host(/*withDefaults=*/true, /*withDevice=*/false);
  const Json answer = host.ask();
  EXPECT_EQ(answer["manufacturer"], "unknown");
  EXPECT_EQ(answer["model"], "unknown");
  EXPECT_EQ(answer["platform"], "unknown");
  EXPECT_EQ(answer["version"], "unknown");
  // No device means no vendor identifier either, so the answer carries a random one, while the
  // version of the framework does not depend on the device.
  EXPECT_TRUE(std::regex_match(answer["uuid"].get<std::string>(), kUuidForm));
  EXPECT_EQ(answer["pelmora"], "4.0.1");
  EXPECT_EQ(answer["isVirtual"], false);
}

TEST(Device, RandomIdentifiersDiffer) {
  const std::string a = makeRandomUUID();
  const std::string b = makeRandomUUID();
  EXPECT_TRUE(std::regex_match(a, kUuidForm)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pelmora
