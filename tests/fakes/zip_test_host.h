#pragma once
// The unzip service on a real sandbox: a FileTestHost (file service, manual run loop and
// background queue, recorded results) and a ZipPlugin whose command delegate answers "File"
// with that host's file service.
//
//   ZipTestHost host;
//   auto results = host.call({host.url("persistent", "/a.zip"), host.url("persistent", "/out")});

#include "fakes/file_test_host.h"
#include "plugins/zip/zip_plugin.h"

#include <memory>
#include <string>
#include <vector>

namespace pelmora::testing {

// Forwards to the file host's recording delegate; "File" is the host's file service.
class ZipCommandDelegate final : public PLMCommandDelegate {
 public:
  explicit ZipCommandDelegate(FileTestHost& files) : files_(files) {}

  std::optional<std::string> pathForResource(const std::string& path) override {
    return files_.delegate->pathForResource(path);
  }
  std::shared_ptr<PLMPlugin> getCommandInstance(const std::string& name) override {
    if (name != "File") return nullptr;
    if (!files_.plugin) files_.start();
    return files_.plugin;
  }
  void sendPluginResult(const PLMPluginResult& result, const std::optional<std::string>& callbackId) override {
    files_.delegate->sendPluginResult(result, callbackId);
  }
  void evalJs(const std::string& script) override { files_.delegate->evalJs(script); }
  void evalJs(const std::string& script, bool scheduled) override { files_.delegate->evalJs(script, scheduled); }
  void runInBackground(std::function<void()> task) override { files_.delegate->runInBackground(std::move(task)); }
  std::string userAgent() override { return files_.delegate->userAgent(); }
  std::shared_ptr<PLMSettings> settings() override { return files_.delegate->settings(); }
  UrlTransformer urlTransformer() const override { return files_.delegate->urlTransformer(); }
  void setUrlTransformer(UrlTransformer transformer) override { files_.delegate->setUrlTransformer(std::move(transformer)); }
  const Platform& platform() const override { return files_.delegate->platform(); }

 private:
  FileTestHost& files_;
};

class ZipTestHost {
 public:
  ZipTestHost() {
    files.start();
    plugin = std::make_shared<ZipPlugin>(files.engine);
    plugin->setViewController(files.controller);
    plugin->setCommandDelegate(delegate);
    plugin->setClassName("ZipPlugin");
    plugin->pluginInitialize();
  }
  ~ZipTestHost() { plugin.reset(); }

  // Queues an unzip with `callbackId` without running it.
  void start(Json arguments, const std::string& callbackId = "Zip1") {
    const PLMPlugin::Action* action = plugin->actionNamed("unzip");
    ASSERT_NE(action, nullptr);
    (*action)(PLMInvokedUrlCommand(std::move(arguments), callbackId, "Zip", "unzip"));
  }

  // Runs an unzip and everything it queued; the results sent to `callbackId`, in order.
  std::vector<PLMPluginResult> call(Json arguments, const std::string& callbackId = "Zip1") {
    files.delegate->clear();
    start(std::move(arguments), callbackId);
    files.drain();
    return resultsFor(callbackId);
  }

  std::vector<PLMPluginResult> resultsFor(const std::string& callbackId) const {
    std::vector<PLMPluginResult> results;
    for (auto& sent : files.delegate->sent()) {
      if (sent.callbackId == std::optional<std::string>(callbackId)) results.push_back(sent.result);
    }
    return results;
  }

  static std::string url(const std::string& fileSystem, const std::string& path = "") {
    return FileTestHost::url(fileSystem, path);
  }
  std::string documents() const { return files.documents(); }

  FileTestHost files;
  std::shared_ptr<ZipCommandDelegate> delegate = std::make_shared<ZipCommandDelegate>(files);
  std::shared_ptr<ZipPlugin> plugin;
};

}  // namespace pelmora::testing
