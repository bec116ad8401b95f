#pragma once
// A view tree the test builds (platform/view_tree.h): views with chosen subviews and kinds,
// which keep the recognizers added to them; and a web view whose subviews are such views.

#include "platform/view_tree.h"
#include "platform/web_view.h"

#include <memory>
#include <utility>
#include <vector>

namespace pelmora::testing {

class FakeView final : public PlatformView {
 public:
  explicit FakeView(bool scrollView = false, std::vector<std::shared_ptr<PlatformView>> children = {})
      : scrollView_(scrollView), children_(std::move(children)) {}
  std::vector<std::shared_ptr<PlatformView>> subviews() const override { return children_; }
  bool isScrollView() const override { return scrollView_; }
  void addGestureRecognizer(std::shared_ptr<LongPressGestureRecognizer> recognizer) override {
    recognizers.push_back(std::move(recognizer));
  }
  std::vector<std::shared_ptr<LongPressGestureRecognizer>> recognizers;

 private:
  bool scrollView_;
  std::vector<std::shared_ptr<PlatformView>> children_;
};

class ViewTreeWebView final : public WebView {
 public:
  std::vector<std::shared_ptr<PlatformView>> subviews() const override { return views; }
  std::vector<std::shared_ptr<PlatformView>> views;
};

}  // namespace pelmora::testing
