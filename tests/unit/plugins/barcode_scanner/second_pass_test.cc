// The frame path on frames of codes made by zint (tests/fakes/zint_corpus.h): a sample of the
// scanner bench's corpus, one frame for each kind of code the centred square misses, and the
// second pass's use of a frame's time.
#include "plugins/barcode_scanner/second_pass.h"

#include "fakes/zint_corpus.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pelmora {
namespace {

using namespace std::chrono_literals;

testing::CorpusFrame drawn(const std::string& format, const std::string& text, const std::string& variant) {
  const testing::ZintSymbol symbol = testing::zintSymbol(format, text);
  return testing::drawLabel(symbol, format, testing::corpusVariant(symbol, format, variant).view);
}

class SecondPass : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::zintAvailable()) FAIL() << "zint is not installed (scripts/setup installs it)";
  }
};

constexpr char kGruesse[] = "Gr\xC3\xBC\xC3\x9F" "e Stra\xC3\x9F" "e";
constexpr char kNihongo[] =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";

struct Case {
  std::string format, text, variant;
  bool firstPassReads;  // the centred square alone reads it
};

// Each kind of frame the centred square read wrongly or not at all, and what the frame path
// answers: the text, in UTF-8, never another.
TEST_F(SecondPass, ReadsWhatTheCentredSquareMisses) {
  const Case cases[] = {
      // Texts whose bytes are not UTF-8: the first pass reads them by their character set.
      {"QR_CODE", kGruesse, "level", true},   // ISO-8859-1, the QR code's default
      {"QR_CODE", kNihongo, "level", true},   // Kanji mode, Shift JIS
      {"CODE_128", kGruesse, "level", true},  // Latin-1
      // Data Matrix turned a quarter, or upside down.
      {"DATA_MATRIX", "Pelmora Data Matrix 2026", "turn90", false},
      {"DATA_MATRIX", "0123456789", "turn180", false},
      // Long 1D codes, wider than the centred square.
      {"CODE_128", "PELMORA-0123456789-ABCDEFGHIJ-klmnopqrst", "level", false},
      {"CODE_39", "PELMORA-CODE39-0123456789AB", "level", false},
      // 1D codes standing upright.
      {"EAN_13", "4006381333931", "turn90", false},
      {"CODE_128", "PELMORA-128-code", "turn270", false},
      // Light on dark.
      {"QR_CODE", "https://pelmora.example/scan?q=1", "inverted", false},
      // Blurred, and noisy.
      {"EAN_8", "96385074", "blur", false},
      {"ITF", "12345678901231", "noise_high", false},
      // What the first pass read before still reads there.
      {"UPC_A", "036000291452", "level", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.variant + " " + c.text);
    const testing::CorpusFrame frame = drawn(c.format, c.text, c.variant);
    const std::optional<DecodedSymbol> first = decodeFrame(frame.view(), 0);
    if (c.firstPassReads) {
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(*first, (DecodedSymbol{c.text, c.format}));
    } else {
      EXPECT_FALSE(first.has_value());
    }
    FrameDecoder decoder = FrameDecoder::unlimited();
    const std::optional<DecodedSymbol> read = decoder.decode(frame.view(), 0);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (DecodedSymbol{c.text, c.format}));
    EXPECT_EQ(decoder.lastReadingStep().has_value(), !c.firstPassReads);
  }
}

TEST_F(SecondPass, NothingInAFrameWithoutACode) {
  FrameDecoder decoder = FrameDecoder::unlimited();
  EXPECT_FALSE(decoder.decode(testing::emptyCorpusFrame().view(), 0).has_value());
  EXPECT_EQ(decoder.lastStepsRun(), secondPassOrder());
  EXPECT_FALSE(decoder.decode(CameraFrame{nullptr, 0, 0, 0}, 0).has_value());
  std::vector<std::uint8_t> one(4, 0);
  EXPECT_FALSE(decoder.decode(CameraFrame{one.data(), 1, 1, 4}, 90).has_value());
}

// A clock that moves on 2 ms each time it is read: every first pass and every step then "costs"
// a known time, whatever the machine.
struct SteppingClock {
  FrameDecoder::TimePoint now{};
  FrameDecoder::Now reader() {
    return [this] { return now += 2ms; };
  }
};

// A budget that leaves room for a few steps a frame: each frame runs some, the next frame goes
// on where it stopped, and the steps come round in their order.
TEST_F(SecondPass, TheStepsShareTheFramesInTurn) {
  SteppingClock clock;
  FrameDecoder decoder(30ms, clock.reader());
  const testing::CorpusFrame empty = testing::emptyCorpusFrame();
  const auto& order = secondPassOrder();
  std::vector<SecondPassStep> run;
  for (int frame = 0; frame < 12; ++frame) {
    EXPECT_FALSE(decoder.decode(empty.view(), 0).has_value());
    EXPECT_FALSE(decoder.lastStepsRun().empty()) << "frame " << frame;
    EXPECT_LT(decoder.lastStepsRun().size(), order.size()) << "frame " << frame;
    run.insert(run.end(), decoder.lastStepsRun().begin(), decoder.lastStepsRun().end());
  }
  ASSERT_GE(run.size(), 2 * order.size());
  for (std::size_t i = 0; i < run.size(); ++i) EXPECT_EQ(run[i], order[i % order.size()]) << i;
}

TEST_F(SecondPass, AZeroBudgetRunsTheFirstPassAlone) {
  FrameDecoder decoder(0ms);
  const testing::CorpusFrame inverted = drawn("QR_CODE", "https://pelmora.example/scan?q=1", "inverted");
  EXPECT_FALSE(decoder.decode(inverted.view(), 0).has_value());
  EXPECT_TRUE(decoder.lastStepsRun().empty());
  const testing::CorpusFrame level = drawn("QR_CODE", "https://pelmora.example/scan?q=1", "level");
  EXPECT_TRUE(decoder.decode(level.view(), 0).has_value());
}

// The step that read goes first on the next frame, so a code in view is read frame after frame.
TEST_F(SecondPass, TheStepThatReadGoesFirstOnTheNextFrame) {
  SteppingClock clock;
  FrameDecoder decoder(1000ms, clock.reader());
  const testing::CorpusFrame inverted = drawn("QR_CODE", "https://pelmora.example/scan?q=1", "inverted");
  ASSERT_TRUE(decoder.decode(inverted.view(), 0).has_value());
  ASSERT_EQ(decoder.lastReadingStep(), SecondPassStep::Inverted);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(decoder.decode(inverted.view(), 0).has_value());
    EXPECT_EQ(decoder.lastStepsRun(), std::vector<SecondPassStep>{SecondPassStep::Inverted});
  }
}

}  // namespace
}  // namespace pelmora
