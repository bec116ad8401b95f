#pragma once
// The view tree of a web view, as much of it as a service that attaches gestures needs: each
// view lists its subviews in order, says whether it is a scroll view, and takes gesture
// recognizers.
//
// A long-press recognizer is a plain object: a service makes one, sets it up, and adds it to a
// view. From then on the view's backend recognises a press held for the minimum press
// duration (moving less than the allowable movement) and then:
//   - claims the press from the web view: the page's own handling of it stops there (no
//     context menu, no selection, no click when it is let go; the page sees the press end, as
//     a release outside its target or a cancel, so nothing stays pressed);
//   - sets the recognizer's state to Began and runs its action once.
// When the press ends, the state becomes Ended; a press that moves too far or ends too early
// never begins. Everything happens on the main thread. A recognizer stays on its view for the
// view's lifetime; the view keeps it alive.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace pelmora {

enum class GestureRecognizerState : int {
  Possible = 0,
  Began = 1,
  Changed = 2,
  Ended = 3,
  Cancelled = 4,
  Failed = 5,
};

class LongPressGestureRecognizer {
 public:
  using Action = std::function<void(LongPressGestureRecognizer& recognizer)>;

  explicit LongPressGestureRecognizer(Action action) : action_(std::move(action)) {}

  // Seconds the press must be held.
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  // Points the press may move before it stops counting as one.
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }

  GestureRecognizerState state() const { return state_; }

  // For backends (and tests standing in for one): the recognizer has reached `state`; runs the
  // action when the state is Began.
  void recognized(GestureRecognizerState state) {
    state_ = state;
    if (state == GestureRecognizerState::Began && action_) action_(*this);
  }

 private:
  Action action_;
  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
  GestureRecognizerState state_ = GestureRecognizerState::Possible;
};

class PlatformView {
 public:
  virtual ~PlatformView() = default;
  // The view's subviews, front to back as the platform orders them; empty for a leaf.
  virtual std::vector<std::shared_ptr<PlatformView>> subviews() const = 0;
  // True for a view that scrolls content larger than itself.
  virtual bool isScrollView() const = 0;
  // Attaches `recognizer` to this view (see the header comment).
  virtual void addGestureRecognizer(std::shared_ptr<LongPressGestureRecognizer> recognizer) = 0;
};

}  // namespace pelmora
