#pragma once
// Camera frames of barcodes made by an independent generator: zint (the Debian package `zint`)
// lays out each symbol's modules, and this module draws them into 1280 × 720 BGRA frames the
// way a camera sees a printed label: at a size, turned, tilted, in perspective, blurred, with
// sensor noise, at low contrast, or light on dark.
//
// The corpus is 31 texts in the nine formats, among them three whose bytes are not UTF-8 (a QR
// code in its default ISO-8859-1, a QR code in Kanji mode, a Code 128 with Latin-1 letters),
// each in 15 variants. Frames are drawn on demand; drawing is deterministic (noise is seeded).

#include "fakes/barcode_corpus.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::testing {

// One symbol's modules, row by row; a linear code has one row.
struct ZintSymbol {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> dark;  // width × height, 1 for a dark module
  bool linear() const { return height == 1; }
  bool darkAt(int x, int y) const { return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] != 0; }
};

// The symbol zint makes of `text` (UTF-8; zint turns it into the format's own character set)
// in `format` (the scanner's name). Throws std::runtime_error with zint's message when zint is
// missing or refuses the text.
ZintSymbol zintSymbol(const std::string& format, const std::string& text);

// How the label (the symbol on its paper, quiet zone included) lies in the frame.
struct LabelView {
  double moduleSize = 4;      // pixels per module
  double turn = 0;            // degrees, clockwise
  double keystone = 0;        // perspective: the label's top edge is this share narrower than its bottom
  double blur = 0;            // gaussian sigma in pixels
  double noise = 0;           // gaussian sigma in grey levels
  std::uint8_t ink = 25;      // dark modules
  std::uint8_t paper = 230;   // light modules and the quiet zone
  std::uint8_t surround = 120;  // the frame outside the label
  unsigned seed = 1;
};

// The label's size in modules: the symbol with its quiet zone (1D codes also get their bars'
// height).
struct LabelSize {
  double width = 0;
  double height = 0;
};
LabelSize labelSize(const ZintSymbol& symbol, const std::string& format);

CorpusFrame drawLabel(const ZintSymbol& symbol, const std::string& format, const LabelView& view, int width = 1280,
                      int height = 720);

struct CorpusVariant {
  std::string name;
  LabelView view;
};

// The 15 variants of one symbol, for a 1280 × 720 frame: "level", "small", "large", "fill",
// "turn90", "turn180", "turn270", "tilt10", "blur", "noise_low", "noise_high",
// "contrast_mid", "contrast_low" (grey 100 on 160), "inverted", "perspective".
std::vector<CorpusVariant> corpusVariants(const ZintSymbol& symbol, const std::string& format);
CorpusVariant corpusVariant(const ZintSymbol& symbol, const std::string& format, const std::string& name);

struct CorpusText {
  std::string format;  // the scanner's name
  std::string text;    // UTF-8: what zint is given and a scan answers
  // The symbol carries the text in another character set: ISO-8859-1, Shift JIS.
  bool otherCharset = false;
};

// The 31 texts, by format in the scanner's order.
const std::vector<CorpusText>& zintCorpusTexts();

// True when the `zint` program can be run.
bool zintAvailable();

// A program run to its end, without a shell: its exit status (-1 when it could not be started
// or did not exit) and both of its outputs.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramRun runProgram(const std::vector<std::string>& argv);

}  // namespace pelmora::testing
