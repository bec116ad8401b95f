#include "plugins/barcode_scanner/frame_decoding.h"

#include "fakes/barcode_corpus.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmora {
namespace {

using testing::CodePlacement;
using testing::corpusCodes;
using testing::corpusFrame;

// A BGRA frame whose pixel (x, y) has blue = x, green = y, red = x + y (all modulo 256), with
// `padding` spare bytes at the end of each row.
struct PatternFrame {
  PatternFrame(int w, int h, int padding = 0) : width(w), height(h), stride(w * 4 + padding) {
    bytes.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0xEE);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4];
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x + y);
        p[3] = 255;
      }
    }
  }
  CameraFrame view() const { return CameraFrame{bytes.data(), width, height, stride}; }
  std::uint8_t luminanceAt(int x, int y) const {
    const std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4];
    return static_cast<std::uint8_t>(0.11 * p[0] + 0.59 * p[1] + 0.30 * p[2]);
  }
  int width, height, stride;
  std::vector<std::uint8_t> bytes;
};

TEST(FrameDecoding, CentredSquareOf720pAndOddSizes) {
  EXPECT_EQ(centredSquare(1280, 720), (CentredSquare{648, 316, 36}));
  EXPECT_EQ(centredSquare(720, 1280), (CentredSquare{648, 36, 316}));
  EXPECT_EQ(centredSquare(11, 7), (CentredSquare{6, 2, 0}));  // 63 / 10 = 6; (11 − 6) / 2 = 2
  EXPECT_EQ(centredSquare(1, 1), (CentredSquare{0, 0, 0}));
  EXPECT_EQ(centredSquare(0, 720), (CentredSquare{}));
}

TEST(FrameDecoding, QuarterTurnMapsTheCornersOf720p) {
  const PatternFrame frame(1280, 720);
  const LuminanceSquare square = luminanceSquare(frame.view(), 90);
  ASSERT_EQ(square.size, 648);
  // Row 0, column 647 comes from pixel (316, 36); row 647, column 0 from pixel (963, 683).
  EXPECT_EQ(square.bytes[0 * 648 + 647], frame.luminanceAt(316, 36));
  EXPECT_EQ(square.bytes[647 * 648 + 0], frame.luminanceAt(963, 683));
}

// Every destination byte of a small padded frame, for each mounting.
TEST(FrameDecoding, EveryMountingMapsEveryByte) {
  const PatternFrame frame(13, 9, 12);
  const CentredSquare crop = centredSquare(13, 9);  // 8 × 8 at (2, 0)
  ASSERT_EQ(crop, (CentredSquare{8, 2, 0}));
  const int s = crop.size;
  struct Case {
    int rotation;
    // Destination (row, column) of crop column i, crop row j.
    int (*row)(int i, int j, int s);
    int (*column)(int i, int j, int s);
  };
  const Case cases[] = {
      {0, [](int, int j, int) { return j; }, [](int i, int, int) { return i; }},
      {90, [](int i, int, int) { return i; }, [](int, int j, int s) { return s - 1 - j; }},
      {180, [](int, int j, int s) { return s - 1 - j; }, [](int i, int, int s) { return s - 1 - i; }},
      {270, [](int i, int, int s) { return s - 1 - i; }, [](int, int j, int) { return j; }},
      {45, [](int, int j, int) { return j; }, [](int i, int, int) { return i; }},  // not a quarter turn: as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const LuminanceSquare square = luminanceSquare(frame.view(), c.rotation);
    ASSERT_EQ(square.size, s);
    for (int j = 0; j < s; ++j) {
      for (int i = 0; i < s; ++i) {
        ASSERT_EQ(square.bytes[static_cast<std::size_t>(c.row(i, j, s) * s + c.column(i, j, s))],
                  frame.luminanceAt(crop.offsetX + i, crop.offsetY + j))
            << "crop column " << i << ", row " << j;
      }
    }
  }
}

TEST(FrameDecoding, LuminanceWeightsAndTruncation) {
  struct Case {
    std::uint8_t blue, green, red, expected;
  };
  // Whole weights sum to one: white stays 255.
  const Case cases[] = {{0, 0, 0, 0}, {255, 0, 0, 28}, {0, 255, 0, 150}, {0, 0, 255, 76}, {255, 255, 255, 255},
                        {10, 20, 30, 21}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    for (std::size_t k = 0; k < pixels.size(); k += 4) {
      pixels[k] = c.blue;
      pixels[k + 1] = c.green;
      pixels[k + 2] = c.red;
    }
    const LuminanceSquare square = luminanceSquare(CameraFrame{pixels.data(), 4, 4, 16}, 90);
    ASSERT_EQ(square.size, 3);
    EXPECT_EQ(square.bytes[4], c.expected) << int(c.blue) << "," << int(c.green) << "," << int(c.red);
  }
}

// The integer shortcut gives the double formula's byte for every colour there is.
TEST(FrameDecoding, LuminanceMatchesTheDoubleFormulaForEveryColour) {
  int mismatches = 0;
  for (int blue = 0; blue < 256; ++blue) {
    for (int green = 0; green < 256; ++green) {
      for (int red = 0; red < 256; ++red) {
        const auto expected = static_cast<std::uint8_t>(0.11 * blue + 0.59 * green + 0.30 * red);
        if (pixelLuminance(static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                           static_cast<std::uint8_t>(red)) != expected && ++mismatches < 5) {
          ADD_FAILURE() << blue << "," << green << "," << red;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FrameDecoding, FormatTable) {
  const std::vector<std::string> names = {"QR_CODE", "DATA_MATRIX", "UPC_E",    "UPC_A", "EAN_8",
                                          "EAN_13",  "CODE_128",    "CODE_39", "ITF"};
  for (int value = 1; value <= 9; ++value) EXPECT_EQ(formatStringFrom(value), names[value - 1]);
  for (int value : {0, -1, 10, 1 << 13}) EXPECT_EQ(formatStringFrom(value), "???");
}

TEST(FrameDecoding, Utf8Validity) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("\xFF"));
  EXPECT_FALSE(isValidUtf8("caf\xE9"));            // Latin-1
  EXPECT_FALSE(isValidUtf8("\xC3"));               // cut short
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));           // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));       // a surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));   // past U+10FFFF
}

// Each of the nine formats, level in a 720p frame from a webcam (rotation 0), and the same
// code as a sensor mounted across the screen sees it (rotation 90).
TEST(FrameDecoding, DecodesAllNineFormatsForBothMountings) {
  for (const auto& code : corpusCodes()) {
    SCOPED_TRACE(code.format);
    const auto level = decodeFrame(corpusFrame(code, CodePlacement::Level).view(), 0);
    ASSERT_TRUE(level.has_value());
    EXPECT_EQ(level->text, code.text);
    EXPECT_EQ(level->format, code.format);
    const auto turned = decodeFrame(corpusFrame(code, CodePlacement::TurnedForSensor).view(), 90);
    ASSERT_TRUE(turned.has_value());
    EXPECT_EQ(turned->text, code.text);
    EXPECT_EQ(turned->format, code.format);
  }
}

// A quarter turn applied to a webcam's upright frame stands a level 1D code upright, and the
// decoder, which tries no other rotation, reads nothing.
TEST(FrameDecoding, WrongMountingLosesLevelLinearCodes) {
  for (const auto& code : corpusCodes()) {
    if (code.format == "QR_CODE" || code.format == "DATA_MATRIX") continue;
    SCOPED_TRACE(code.format);
    EXPECT_FALSE(decodeFrame(corpusFrame(code, CodePlacement::Level).view(), 90).has_value());
  }
}

TEST(FrameDecoding, NothingFromEmptyOrTinyFrames) {
  EXPECT_FALSE(decodeFrame(testing::emptyCorpusFrame().view(), 0).has_value());
  EXPECT_FALSE(decodeFrame(CameraFrame{nullptr, 0, 0, 0}, 90).has_value());
  std::vector<std::uint8_t> one(4, 0);
  EXPECT_FALSE(decodeFrame(CameraFrame{one.data(), 1, 1, 4}, 90).has_value());
}

// Text up to the first NUL; bytes in another character set come out as their characters.
TEST(FrameDecoding, ZeroBytesAndCharacterSetsInDecodedBytes) {
  // A Code 128 symbol carries any byte value from 0 to 127 as it is.
  testing::CorpusCode zero{"CODE_128", std::string("AB\0CD", 5)};
  const auto cut = decodeFrame(corpusFrame(zero).view(), 0);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->text, "AB");
  // "café" stored as ISO-8859-1: its bytes are not UTF-8, its characters are read.
  testing::CorpusCode latin1{"QR_CODE", "caf\xC3\xA9", true};
  const auto latin = decodeFrame(corpusFrame(latin1).view(), 0);
  ASSERT_TRUE(latin.has_value());
  EXPECT_EQ(latin->text, "caf\xC3\xA9");
  testing::CorpusCode utf8{"QR_CODE", "caf\xC3\xA9"};
  const auto read = decodeFrame(corpusFrame(utf8).view(), 0);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text, "caf\xC3\xA9");
}

}  // namespace
}  // namespace pelmora
