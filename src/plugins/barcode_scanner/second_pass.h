#pragma once
// The frame path of a scan: the first pass over every frame (the centred square, turned by the
// camera's mounting, read once: frame_decoding.h), and where it finds nothing, a second pass
// over the whole frame at full resolution in the rest of the frame's time.
//
// The second pass is a list of steps, each one reading of the whole frame made differently:
// as it lies, a quarter turned for 1D codes standing upright, Data Matrix in every quarter
// turn, light on dark, stretched to the full contrast, and for 1D codes, lying or standing, the
// frame averaged along the bars in bands of 8 pixels (noise falls, the bars keep their edges),
// then also stretched along the code (finer bar widths for the decoder), or stretched further
// and each pixel set against its neighbourhood (blur). The order is the one that read most of a
// corpus per millisecond (docs/decisions.md has the figures).
//
// A frame takes at most its budget, both passes together: a step starts only when its cost,
// as measured on the frames before, still fits. The next frame's second pass starts with the
// step that did not fit, so that every step comes round within a few frames; a step that has
// just read a code goes first on the next frame, so that a code keeps being read while it stays
// in view. One text per frame goes to the agreement window, whichever pass read it.
//
// One FrameDecoder serves one scan, on the camera's frame worker only.

#include "plugins/barcode_scanner/frame_decoding.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

enum class SecondPassStep {
  WholeFrame,        // the nine formats, as it lies
  LinearTurned,      // the 1D formats, a quarter turned
  MatrixTurned,      // Data Matrix, with the decoder's retries in every quarter turn
  Inverted,          // the nine formats, light and dark swapped
  Stretched,         // the nine formats, the darkest and lightest percent stretched to black and white
  LinearSmoothed,    // the 1D formats, averaged in bands of 8 along the bars, lying and standing
  LinearEnlarged,    // the same bands stretched twice along the code
  LinearSharpened,   // the same bands stretched four times, each pixel set against its neighbourhood
};
inline constexpr std::size_t kSecondPassSteps = 8;

std::string secondPassStepName(SecondPassStep step);

// The order in which a frame's second pass tries the steps.
const std::vector<SecondPassStep>& secondPassOrder();

// The pictures of one frame that the steps read, each made on first use.
class SecondPassImages {
 public:
  explicit SecondPassImages(LuminanceImage whole) : whole_(std::move(whole)) {}
  const LuminanceImage& whole() const { return whole_; }
  // The frame averaged in bands of 8 rows: 1D codes lying level, their bars across the rows.
  const LuminanceImage& lyingBands();
  // The frame averaged in bands of 8 columns and turned a quarter clockwise: 1D codes standing
  // upright come to lie level.
  const LuminanceImage& standingBands();

 private:
  LuminanceImage whole_;
  std::optional<LuminanceImage> lying_;
  std::optional<LuminanceImage> standing_;
};

// One step over a frame. Never throws.
std::optional<DecodedSymbol> runSecondPassStep(SecondPassStep step, SecondPassImages& images);

class FrameDecoder {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  // One frame of a 30 frames per second camera, less a tenth left to the camera's own work.
  static constexpr std::chrono::microseconds kFrameBudget{30000};

  // `budget` for both passes of a frame; zero runs only the first pass. `now` reads the clock
  // (steady_clock unless a test plays one).
  explicit FrameDecoder(std::chrono::microseconds budget = kFrameBudget, Now now = {});

  // A decoder that runs every step on every frame, whatever the time: for tests.
  static FrameDecoder unlimited();

  // Both passes over one frame. Never throws.
  std::optional<DecodedSymbol> decode(const CameraFrame& frame, int rotation);

  // What the last decode did: the step that read (none: the first pass read, or nothing was
  // read), and the second-pass steps it ran, in order.
  std::optional<SecondPassStep> lastReadingStep() const { return lastStep_; }
  const std::vector<SecondPassStep>& lastStepsRun() const { return lastSteps_; }

 private:
  double estimateMs(std::size_t index) const;
  void record(double& estimate, double ms);

  std::chrono::microseconds budget_;
  bool unlimited_ = false;
  Now now_;
  std::size_t next_ = 0;  // index into secondPassOrder() where the next second pass starts
  double firstPassMs_ = 0;
  double wholeFrameMs_ = 0;
  std::array<double, kSecondPassSteps> stepMs_{};  // 0: not measured yet
  std::optional<SecondPassStep> lastStep_;
  std::vector<SecondPassStep> lastSteps_;
};

}  // namespace pelmora
