#pragma once
// The file transfer service on real parts: the file service on a private sandbox (see
// file_test_host.h), the libcurl client behind a FailingHttpClient, a thread pool for the
// background queue and an application that counts its background tasks. Results arrive from
// the client's worker; waitForEnd() waits (with a watchdog) for a callback's final result.
//
//   TransferTestHost host;
//   host.call("download", {server.url("/a"), host.files.url("persistent", "/a.txt"), false, "t1"}, "T1");
//   auto results = host.waitForEnd("T1");     // progress results, then the final one

#include "fakes/failing_http_client.h"
#include "fakes/fake_application.h"
#include "fakes/file_test_host.h"
#include "platform/linux/network/http_client_curl.h"
#include "platform/thread_pool_queue.h"
#include "plugins/file_transfer/file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace pelmora::testing {

class TransferCommandDelegate final : public PLMCommandDelegate {
 public:
  TransferCommandDelegate(const Platform& platform, std::shared_ptr<PLMSettings> settings,
                          std::shared_ptr<PLMPlugin> filePlugin)
      : platform_(platform), settings_(std::move(settings)), filePlugin_(std::move(filePlugin)) {}

  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& name) override {
    return name == "File" ? filePlugin_ : nullptr;
  }
  void sendPluginResult(const PLMPluginResult& result, const std::optional<std::string>& callbackId) override {
    std::lock_guard guard(lock_);
    sent_[callbackId.value_or("")].push_back(result);
    changed_.notify_all();
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  void runInBackground(std::function<void()> task) override { platform_.backgroundQueue->submit(std::move(task)); }
  std::string userAgent() override { return userAgentText; }
  std::shared_ptr<PLMSettings> settings() override { return settings_; }
  UrlTransformer urlTransformer() const override { return nullptr; }
  void setUrlTransformer(UrlTransformer) override {}
  const Platform& platform() const override { return platform_; }

  std::vector<PLMPluginResult> results(const std::string& callbackId) const {
    std::lock_guard guard(lock_);
    auto found = sent_.find(callbackId);
    return found == sent_.end() ? std::vector<PLMPluginResult>{} : found->second;
  }
  // Waits until `callbackId` has a result without keep-callback (or the watchdog fires).
  std::vector<PLMPluginResult> waitForEnd(const std::string& callbackId, std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    const bool ended = changed_.wait_for(guard, limit, [&] {
      auto found = sent_.find(callbackId);
      return found != sent_.end() && !found->second.empty() && !found->second.back().keepCallback();
    });
    EXPECT_TRUE(ended) << "no final result for " << callbackId;
    return sent_[callbackId];
  }
  // Waits until `callbackId` has at least `count` results.
  bool waitForResults(const std::string& callbackId, std::size_t count, std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return sent_[callbackId].size() >= count; });
  }

  std::string userAgentText = "PelmoraTest/1.0";

 private:
  Platform platform_;
  std::shared_ptr<PLMSettings> settings_;
  std::shared_ptr<PLMPlugin> filePlugin_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<PLMPluginResult>> sent_;
};

class TransferTestHost {
 public:
  TransferTestHost() : TransferTestHost(PLMSettings()) {}
  // Preferences of the file service, as config.xml would give them.
  explicit TransferTestHost(PLMSettings preferences) : files(std::move(preferences)) {
    files.start();
    platform = files.platform;
    platform.backgroundQueue = &pool;
    platform.httpClient = &http;
    platform.application = &application;
    delegate = std::make_shared<TransferCommandDelegate>(platform, files.settings, files.plugin);
    plugin = std::make_shared<PLMFileTransfer>(files.engine);
    plugin->setViewController(files.controller);
    plugin->setCommandDelegate(delegate);
    plugin->setClassName("PLMFileTransfer");
    plugin->pluginInitialize();
  }
  ~TransferTestHost() {
    plugin->onReset();
    plugin.reset();
  }

  // Runs an action as the bridge would, on this (the main) thread.
  void call(const std::string& action, Json arguments, const std::string& callbackId) {
    const PLMPlugin::Action* found = plugin->actionNamed(action);
    ASSERT_NE(found, nullptr) << action;
    (*found)(PLMInvokedUrlCommand(std::move(arguments), callbackId, "FileTransfer", action));
  }
  std::vector<PLMPluginResult> waitForEnd(const std::string& callbackId) {
    return delegate->waitForEnd(callbackId, std::chrono::seconds(30));
  }
  // The final result's message (null when there is none).
  Json finalMessage(const std::string& callbackId) {
    std::vector<PLMPluginResult> results = waitForEnd(callbackId);
    return results.empty() || !results.back().message() ? Json() : *results.back().message();
  }

  // Declared first: it keeps the log capture and the sandbox alive longest.
  FileTestHost files;
  ThreadPoolQueue pool{4};
  CurlHttpClient curl;
  FailingHttpClient http{curl};
  FakeApplication application;
  Platform platform;
  std::shared_ptr<TransferCommandDelegate> delegate;
  std::shared_ptr<PLMFileTransfer> plugin;
};

}  // namespace pelmora::testing
