#pragma once
// The per-frame work of a scan, free of any camera or screen: the centred square of a BGRA
// frame turned into greyscale bytes, the decoder run over it, and the names of the nine
// symbologies the scanner reads. This is the first pass over every frame; the second pass
// (second_pass.h) reads the whole frame where it finds nothing.
//
// The square is 90% of the shorter frame side, centred. Each pixel becomes
// 0.11 × blue + 0.59 × green + 0.30 × red, truncated to a byte. The square is turned clockwise
// by the camera's mounting rotation so that a code lying level on the screen reaches the
// decoder level: with 90 (a phone's back camera, whose sensor lies across the screen) the
// crop's left column becomes the top row and its top row the right column; with 0 (a webcam)
// the crop is taken as it is.

#include "platform/camera.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

struct CentredSquare {
  int size = 0;
  int offsetX = 0;
  int offsetY = 0;
  bool operator==(const CentredSquare&) const = default;
};

// S = floor(9 × min(W, H) / 10), offX = floor((W − S) / 2), offY = floor((H − S) / 2).
CentredSquare centredSquare(int width, int height);

struct LuminanceSquare {
  int size = 0;
  std::vector<std::uint8_t> bytes;  // size × size, row by row
};

// The greyscale square of `frame`, turned clockwise by `rotation` degrees (0, 90, 180 or 270;
// any other value counts as 0). Throws std::bad_alloc when the bytes cannot be had.
LuminanceSquare luminanceSquare(const CameraFrame& frame, int rotation);

// One pixel's greyscale byte: 0.11 × blue + 0.59 × green + 0.30 × red in double precision,
// truncated (computed in integers where that gives the same byte).
std::uint8_t pixelLuminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

// The decoder's format values of the nine symbologies, in the order the scanner asks for them.
enum class ScannerFormat : int {
  QRCode = 1,
  DataMatrix = 2,
  UPCE = 3,
  UPCA = 4,
  EAN8 = 5,
  EAN13 = 6,
  Code128 = 7,
  Code39 = 8,
  ITF = 9,
};

// "QR_CODE", "DATA_MATRIX", "UPC_E", "UPC_A", "EAN_8", "EAN_13", "CODE_128", "CODE_39", "ITF";
// "???" for any other value.
std::string formatStringFrom(int formatValue);

struct DecodedSymbol {
  std::string text;    // valid UTF-8
  std::string format;  // formatStringFrom's name
  bool operator==(const DecodedSymbol&) const = default;
};

// Runs the decoder once over `square`: the nine formats, the local-average binarizer, no
// thorough mode and no rotation retries. None when nothing is read or when the decoder fails
// in any way.
//
// The text is the symbol's content in UTF-8, decoded by the character set the symbol states
// (an ECI) or its format's default: ISO-8859-1 for a QR code's bytes, Shift JIS for its Kanji
// mode, Latin-1 for a Code 128; without either, the decoder's guess among UTF-8, ISO-8859-1 and
// Shift JIS. It ends before its first NUL character.
std::optional<DecodedSymbol> decodeLuminanceSquare(const LuminanceSquare& square);

// A greyscale picture, row by row (stride = width).
struct LuminanceImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
};

// The whole frame in greyscale, as it lies (not turned), with the same weights as the square.
// Throws std::bad_alloc when the bytes cannot be had.
LuminanceImage wholeFrameLuminance(const CameraFrame& frame);

// Which symbologies one reading looks for.
enum class SymbolGroup {
  All,         // the nine
  Linear,      // the seven 1D formats
  DataMatrix,  // Data Matrix alone
};

struct ReadOptions {
  SymbolGroup symbols = SymbolGroup::All;
  // The image is read turned a quarter clockwise: a 1D code standing upright then lies level.
  bool quarterTurn = false;
  // The decoder's own retries in other orientations (for a Data Matrix turned any quarter).
  bool tryRotate = false;
};

// One reading of `image` with the local-average binarizer and no thorough mode. Texts as
// decodeLuminanceSquare gives them. Never throws.
std::optional<DecodedSymbol> decodeLuminanceImage(const LuminanceImage& image, const ReadOptions& options);

// Square and decode in one: the first pass over each frame. Never throws.
std::optional<DecodedSymbol> decodeFrame(const CameraFrame& frame, int rotation);

bool isValidUtf8(std::string_view text);

}  // namespace pelmora
