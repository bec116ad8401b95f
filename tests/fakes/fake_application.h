#pragma once
// An application object that records what the host asks of it.

#include "pelmora/url.h"
#include "platform/application.h"

#include <optional>
#include <string>
#include <vector>

namespace pelmora::testing {

class FakeApplication final : public Application {
 public:
  bool openURLExternally(const Url& url) override {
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

  bool acceptExternalURLs = true;
  bool multitasking = true;
  bool activityIndicatorVisible = false;
  std::optional<std::string> pasteboard;
  std::vector<std::string> openedExternally;
  std::vector<std::pair<std::string, std::string>> pasteboardWrites;
};

}  // namespace pelmora::testing
