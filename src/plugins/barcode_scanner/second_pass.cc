#include "plugins/barcode_scanner/second_pass.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pelmora {
namespace {

constexpr std::size_t kBand = 8;           // rows (or columns) averaged along a 1D code's bars
constexpr int kEnlarged = 2;               // times a band is stretched along the code
constexpr int kSharpenedEnlarged = 4;      // ... before its pixels are set against their neighbours
constexpr std::size_t kSharpenRadius = 12;  // pixels on each side of the four times stretched band
constexpr double kEstimateWeight = 0.25;  // of a new measurement in a step's running cost
constexpr double kSkippedDecay = 0.9;     // a step too dear for any frame is retried once this brings it in

// A step's cost before it has been measured, in first passes (the centred square made and read):
// scanner_bench's step costs over its first pass without a code, rounded up to the half.
double priorCost(SecondPassStep step) {
  switch (step) {
    case SecondPassStep::Inverted:
    case SecondPassStep::Stretched:
    case SecondPassStep::LinearSharpened:
      return 1.5;
    case SecondPassStep::WholeFrame:
    case SecondPassStep::MatrixTurned:
      return 1.0;
    case SecondPassStep::LinearSmoothed:
    case SecondPassStep::LinearEnlarged:
    case SecondPassStep::LinearTurned:
      return 0.5;
  }
  return 1.5;
}

double millisecondsBetween(FrameDecoder::TimePoint from, FrameDecoder::TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

LuminanceImage mapped(const LuminanceImage& image, const std::array<std::uint8_t, 256>& table) {
  LuminanceImage out{image.width, image.height, std::vector<std::uint8_t>(image.bytes.size())};
  std::transform(image.bytes.begin(), image.bytes.end(), out.bytes.begin(), [&](std::uint8_t v) { return table[v]; });
  return out;
}

LuminanceImage inverted(const LuminanceImage& image) {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(255 - v);
  return mapped(image, table);
}

// The darkest and the lightest percent of the pixels become black and white, the rest spread
// evenly between. None for a picture with hardly any contrast at all (nothing to read there).
std::optional<LuminanceImage> stretched(const LuminanceImage& image) {
  std::array<std::size_t, 256> histogram{};
  for (std::uint8_t v : image.bytes) ++histogram[v];
  const std::size_t tail = image.bytes.size() / 100;
  unsigned low = 0, high = 255;
  for (std::size_t seen = 0; low < 255 && seen + histogram[low] <= tail; ++low) seen += histogram[low];
  for (std::size_t seen = 0; high > 0 && seen + histogram[high] <= tail; --high) seen += histogram[high];
  if (high <= low + 8) return std::nullopt;
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned clamped = std::clamp(v, low, high);
    table[v] = static_cast<std::uint8_t>((clamped - low) * 255 / (high - low));
  }
  return mapped(image, table);
}

// Rows averaged in bands of kBand: noise falls by the band's square root, bars standing across
// the rows keep their edges.
LuminanceImage rowBands(const LuminanceImage& image) {
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t bands = static_cast<std::size_t>(image.height) / kBand;
  LuminanceImage out{image.width, static_cast<int>(bands), std::vector<std::uint8_t>(width * bands)};
  std::vector<unsigned> sums(width);
  for (std::size_t band = 0; band < bands; ++band) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::size_t row = band * kBand; row < (band + 1) * kBand; ++row) {
      const std::uint8_t* source = image.bytes.data() + row * width;
      for (std::size_t x = 0; x < width; ++x) sums[x] += source[x];
    }
    std::uint8_t* dest = out.bytes.data() + band * width;
    for (std::size_t x = 0; x < width; ++x) dest[x] = static_cast<std::uint8_t>(sums[x] / kBand);
  }
  return out;
}

// Columns averaged in bands of kBand, turned a quarter clockwise: pixel (x, y) of the frame
// lands in row x / kBand, column height − 1 − y.
LuminanceImage columnBandsTurned(const LuminanceImage& image) {
  const std::size_t width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  const std::size_t bands = width / kBand;
  LuminanceImage out{image.height, static_cast<int>(bands), std::vector<std::uint8_t>(bands * height)};
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* source = image.bytes.data() + y * width;
    const std::size_t column = height - 1 - y;
    for (std::size_t band = 0; band < bands; ++band) {
      unsigned sum = 0;
      for (std::size_t k = 0; k < kBand; ++k) sum += source[band * kBand + k];
      out.bytes[band * height + column] = static_cast<std::uint8_t>(sum / kBand);
    }
  }
  return out;
}

// Each row stretched `factor` times, the pixels between interpolated: edges then fall between
// the original pixels, and the decoder measures bar widths more finely.
LuminanceImage enlargedRows(const LuminanceImage& image, int factor) {
  const std::size_t width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  const std::size_t wide = width * static_cast<std::size_t>(factor);
  LuminanceImage out{static_cast<int>(wide), image.height, std::vector<std::uint8_t>(wide * height)};
  if (width == 0) return out;
  // Output pixel x samples the row at (x + 0.5) / factor − 0.5: between `left` and the next,
  // with the next weighing `weight` sixteenths.
  std::vector<std::pair<std::size_t, unsigned>> taps(wide);
  for (std::size_t x = 0; x < wide; ++x) {
    const long twice = 2 * static_cast<long>(x) + 1 - factor;  // 2 · factor · position
    const long left = twice < 0 ? 0 : twice / (2 * factor);
    const unsigned weight =
        twice < 0 ? 0 : static_cast<unsigned>((twice - left * 2 * factor) * 16 / (2 * factor));
    taps[x] = {std::min(static_cast<std::size_t>(left), width - 1), weight};
  }
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* source = image.bytes.data() + y * width;
    std::uint8_t* dest = out.bytes.data() + y * wide;
    for (std::size_t x = 0; x < wide; ++x) {
      const auto [left, weight] = taps[x];
      const unsigned right = source[std::min(left + 1, width - 1)];
      dest[x] = static_cast<std::uint8_t>((source[left] * (16 - weight) + right * weight + 8) / 16);
    }
  }
  return out;
}

// Each pixel black or white by whether it is darker than the mean of the `radius` pixels on
// either side along its row: narrow bars that blur has greyed stand apart from their neighbours.
LuminanceImage sharpenedRows(const LuminanceImage& image, std::size_t radius) {
  const std::size_t width = static_cast<std::size_t>(image.width);
  LuminanceImage out{image.width, image.height, std::vector<std::uint8_t>(image.bytes.size())};
  std::vector<unsigned> prefix(width + 1);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::uint8_t* source = image.bytes.data() + y * width;
    std::uint8_t* dest = out.bytes.data() + y * width;
    prefix[0] = 0;
    for (std::size_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + source[x];
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t from = x >= radius ? x - radius : 0;
      const std::size_t to = std::min(width, x + radius + 1);
      dest[x] = source[x] * (to - from) < prefix[to] - prefix[from] ? 0 : 255;
    }
  }
  return out;
}

std::optional<DecodedSymbol> read(const LuminanceImage& image, SymbolGroup symbols, bool quarterTurn = false,
                                  bool tryRotate = false) {
  return decodeLuminanceImage(image, ReadOptions{symbols, quarterTurn, tryRotate});
}

}  // namespace

std::string secondPassStepName(SecondPassStep step) {
  switch (step) {
    case SecondPassStep::WholeFrame:
      return "whole_frame";
    case SecondPassStep::LinearTurned:
      return "linear_turned";
    case SecondPassStep::MatrixTurned:
      return "matrix_turned";
    case SecondPassStep::Inverted:
      return "inverted";
    case SecondPassStep::Stretched:
      return "stretched";
    case SecondPassStep::LinearSmoothed:
      return "linear_smoothed";
    case SecondPassStep::LinearEnlarged:
      return "linear_enlarged";
    case SecondPassStep::LinearSharpened:
      return "linear_sharpened";
  }
  return "unknown";
}

const std::vector<SecondPassStep>& secondPassOrder() {
  // By new reads per millisecond over the corpus frames the first pass leaves (scanner_bench):
  // each step reads what the ones before it have not, at the least cost. The last three add
  // little there; they stay for what the corpus lacks (large codes, codes standing upright at
  // more than a slight tilt).
  static const std::vector<SecondPassStep> order = {
      SecondPassStep::LinearSmoothed, SecondPassStep::Inverted,        SecondPassStep::LinearEnlarged,
      SecondPassStep::MatrixTurned,   SecondPassStep::LinearSharpened, SecondPassStep::WholeFrame,
      SecondPassStep::Stretched,      SecondPassStep::LinearTurned,
  };
  return order;
}

const LuminanceImage& SecondPassImages::lyingBands() {
  if (!lying_) lying_ = rowBands(whole_);
  return *lying_;
}

const LuminanceImage& SecondPassImages::standingBands() {
  if (!standing_) standing_ = columnBandsTurned(whole_);
  return *standing_;
}

std::optional<DecodedSymbol> runSecondPassStep(SecondPassStep step, SecondPassImages& images) {
  // A 1D step reads the lying bands, then the standing ones, each made the step's way.
  auto bothWays = [&](auto&& made) -> std::optional<DecodedSymbol> {
    if (auto lying = read(made(images.lyingBands()), SymbolGroup::Linear)) return lying;
    return read(made(images.standingBands()), SymbolGroup::Linear);
  };
  try {
    const LuminanceImage& frame = images.whole();
    switch (step) {
      case SecondPassStep::WholeFrame:
        return read(frame, SymbolGroup::All);
      case SecondPassStep::LinearTurned:
        return read(frame, SymbolGroup::Linear, true);
      case SecondPassStep::MatrixTurned:
        return read(frame, SymbolGroup::DataMatrix, false, true);
      case SecondPassStep::Inverted:
        return read(inverted(frame), SymbolGroup::All);
      case SecondPassStep::Stretched:
        if (auto image = stretched(frame)) return read(*image, SymbolGroup::All);
        return std::nullopt;
      case SecondPassStep::LinearSmoothed:
        return bothWays([](const LuminanceImage& bands) -> const LuminanceImage& { return bands; });
      case SecondPassStep::LinearEnlarged:
        return bothWays([](const LuminanceImage& bands) { return enlargedRows(bands, kEnlarged); });
      case SecondPassStep::LinearSharpened:
        return bothWays([](const LuminanceImage& bands) {
          return sharpenedRows(enlargedRows(bands, kSharpenedEnlarged), kSharpenRadius);
        });
    }
  } catch (...) {
    // No memory for a picture: the step reads nothing.
  }
  return std::nullopt;
}

FrameDecoder::FrameDecoder(std::chrono::microseconds budget, Now now) : budget_(budget), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

FrameDecoder FrameDecoder::unlimited() {
  FrameDecoder decoder(std::chrono::microseconds::max());
  decoder.unlimited_ = true;
  return decoder;
}

void FrameDecoder::record(double& estimate, double ms) {
  estimate = estimate <= 0 ? ms : (1 - kEstimateWeight) * estimate + kEstimateWeight * ms;
}

double FrameDecoder::estimateMs(std::size_t index) const {
  const SecondPassStep step = secondPassOrder()[index];
  const double measured = stepMs_[static_cast<std::size_t>(step)];
  return measured > 0 ? measured : priorCost(step) * firstPassMs_;
}

std::optional<DecodedSymbol> FrameDecoder::decode(const CameraFrame& frame, int rotation) {
  lastStep_.reset();
  lastSteps_.clear();
  const TimePoint start = now_();
  std::optional<DecodedSymbol> first = decodeFrame(frame, rotation);
  record(firstPassMs_, millisecondsBetween(start, now_()));
  if (first) return first;

  const auto& order = secondPassOrder();
  if (order.empty() || (!unlimited_ && budget_.count() <= 0)) return std::nullopt;
  const double budgetMs = static_cast<double>(budget_.count()) / 1000;
  // The whole frame in greyscale is made once per frame, before the first step.
  const double conversionMs = wholeFrameMs_ > 0 ? wholeFrameMs_ : 0.5 * firstPassMs_;
  // What any frame leaves the steps: a step dearer than that is passed over.
  const double roomMs = budgetMs - firstPassMs_ - conversionMs;
  std::optional<SecondPassImages> images;
  for (std::size_t tried = 0; tried < order.size(); ++tried) {
    const std::size_t index = next_;
    const std::size_t step = static_cast<std::size_t>(order[index]);
    if (!unlimited_) {
      const double cost = estimateMs(index);
      if (cost > roomMs) {
        // Measured dear once (a busy moment, perhaps): less so each time it is passed over.
        stepMs_[step] = cost * kSkippedDecay;
        next_ = (next_ + 1) % order.size();
        continue;
      }
      if (millisecondsBetween(start, now_()) + (images ? 0 : conversionMs) + cost > budgetMs) break;
    }
    if (!images) {
      const TimePoint converting = now_();
      try {
        images.emplace(wholeFrameLuminance(frame));
      } catch (...) {
        return std::nullopt;
      }
      record(wholeFrameMs_, millisecondsBetween(converting, now_()));
    }
    const TimePoint stepStart = now_();
    std::optional<DecodedSymbol> read = runSecondPassStep(order[index], *images);
    record(stepMs_[step], millisecondsBetween(stepStart, now_()));
    lastSteps_.push_back(order[index]);
    if (read) {
      lastStep_ = order[index];
      return read;  // this step goes first on the next frame
    }
    next_ = (next_ + 1) % order.size();
  }
  return std::nullopt;
}

}  // namespace pelmora
