/*
 * Answers the host from public fields that a test sets beforehand, and keeps what the host passed
 * in for the test to read afterwards. The background task methods share a mutex, so tasks may
 * begin and end on different threads; the other members have no lock.
 */
#pragma once
// An application object that records what the host asks of it.

#include "pelmora/url.h"
#include "platform/application.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeApplication final : public Application {
 public:
  bool openURLExternally(const Url& url) override {
    // Recorded before the answer is given, so a refused URL is listed too.
    openedExternally.push_back(url.absoluteString());
    return acceptExternalURLs;
  }
  std::optional<std::string> pasteboardString() override { return pasteboard; }
  void setPasteboardString(const std::string& text, const std::string& type) override {
    pasteboard = text;
    pasteboardWrites.emplace_back(text, type);
  }
  bool deviceSupportsMultitasking() const override { return multitasking; }
  void setNetworkActivityIndicatorVisible(bool visible) override { activityIndicatorVisible = visible; }

  std::uint64_t beginBackgroundTask() override {
    std::lock_guard guard(backgroundLock);
    // Tokens count up from 1 and are not reused: two begins give 1 and 2, and ending 1 leaves one
    // task open.
    backgroundTasks.insert(nextBackgroundTask);
    return nextBackgroundTask++;
  }
  void endBackgroundTask(std::uint64_t token) override {
    std::lock_guard guard(backgroundLock);
    // Erasing a token that is unknown or already ended changes nothing.
    backgroundTasks.erase(token);
  }
  // The background tasks begun and not yet ended.
  std::size_t openBackgroundTasks() const {
    std::lock_guard guard(backgroundLock);
    return backgroundTasks.size();
  }

  bool acceptExternalURLs = true;
  bool multitasking = true;
  bool activityIndicatorVisible = false;
  std::optional<std::string> pasteboard;
  std::vector<std::string> openedExternally;
  std::vector<std::pair<std::string, std::string>> pasteboardWrites;
  mutable std::mutex backgroundLock;
  std::set<std::uint64_t> backgroundTasks;
  std::uint64_t nextBackgroundTask = 1;
};

}  // namespace pelmora::testing
