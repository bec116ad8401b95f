/*
 * Draws test pictures for barcode scanning, so that no image files are needed. A fixed list pairs
 * each format name with a text. A code from it is encoded by ZXing, centred on a light grey BGRA
 * frame, and can be turned a quarter as a sensor might deliver it. A second kind of frame holds
 * only grey noise and no code. The same arguments give the same pixels each time.
 */
#include "fakes/barcode_corpus.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <random>
#include <stdexcept>

namespace pelmora::testing {
namespace {

// The names must match exactly; any other throws instead of falling back to a default format.
ZXing::BarcodeFormat writerFormat(const std::string& name) {
  using F = ZXing::BarcodeFormat;
  if (name == "QR_CODE") return F::QRCode;
  if (name == "DATA_MATRIX") return F::DataMatrix;
  if (name == "UPC_E") return F::UPCE;
  if (name == "UPC_A") return F::UPCA;
  if (name == "EAN_8") return F::EAN8;
  if (name == "EAN_13") return F::EAN13;
  if (name == "CODE_128") return F::Code128;
  if (name == "CODE_39") return F::Code39;
  if (name == "ITF") return F::ITF;
  throw std::invalid_argument("no such format: " + name);
}

bool isMatrixCode(const std::string& format) { return format == "QR_CODE" || format == "DATA_MATRIX"; }

// Sets what the frame already holds, four bytes a pixel with full alpha, so the buffer must be
// sized first.
void fill(CorpusFrame& frame, std::uint8_t grey) {
  for (std::size_t i = 0; i < frame.bgra.size(); i += 4) {
    frame.bgra[i] = frame.bgra[i + 1] = frame.bgra[i + 2] = grey;
    frame.bgra[i + 3] = 255;
  }
}

}  // namespace

const std::vector<CorpusCode>& corpusCodes() {
  // Built on the first call and then shared. The UPC and EAN texts include their check digit:
  // 96385074 weighs 27 + 6 + 9 + 8 + 15 + 0 + 21 = 86, and the final 4 makes 90.
  static const std::vector<CorpusCode> codes = {
      {"QR_CODE", "https://pelmora.example/scan?q=1"},
      {"DATA_MATRIX", "Pelmora Data Matrix 2026"},
      {"UPC_E", "01234565"},
      {"UPC_A", "036000291452"},
      {"EAN_8", "96385074"},
      {"EAN_13", "4006381333931"},
      {"CODE_128", "PELMORA-128-code"},
      {"CODE_39", "PELMORA 39"},
      {"ITF", "12345678901231"},
  };
  return codes;
}

CorpusFrame corpusFrame(const CorpusCode& code, CodePlacement placement, int width, int height) {
  const bool matrix = isMatrixCode(code.format);
  // The code's own picture, level: 2D codes square, 1D codes wide and short.
  const int codeWidth = matrix ? 300 : 520;
  const int codeHeight = matrix ? 300 : 180;
  ZXing::MultiFormatWriter writer(writerFormat(code.format));
  if (code.format == "QR_CODE") writer.setEncoding(code.latin1 ? ZXing::CharacterSet::ISO8859_1 : ZXing::CharacterSet::UTF8);
  writer.setMargin(matrix ? 16 : 24);
  const ZXing::BitMatrix bits = writer.encode(code.text, codeWidth, codeHeight);

  CorpusFrame frame;
  frame.width = width;
  frame.height = height;
  frame.bgra.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  fill(frame, 235);
  const bool turned = placement == CodePlacement::TurnedForSensor;
  // Taken from the encoded picture, not the requested size; a quarter turn swaps the sides, so 520
  // by 180 becomes 180 by 520.
  const int drawnWidth = turned ? bits.height() : bits.width();
  const int drawnHeight = turned ? bits.width() : bits.height();
  // Negative when the code is wider than the frame; the bounds check below then crops it evenly.
  const int left = (width - drawnWidth) / 2;
  const int top = (height - drawnHeight) / 2;
  for (int y = 0; y < drawnHeight; ++y) {
    for (int x = 0; x < drawnWidth; ++x) {
      // Turned a quarter counterclockwise: drawn (x, y) shows code pixel (W − 1 − y, x).
      const bool black = turned ? bits.get(bits.width() - 1 - y, x) : bits.get(x, y);
      const int fx = left + x;
      const int fy = top + y;
      if (fx < 0 || fy < 0 || fx >= width || fy >= height) continue;
      std::uint8_t* pixel = &frame.bgra[(static_cast<std::size_t>(fy) * static_cast<std::size_t>(width) +
                                         static_cast<std::size_t>(fx)) * 4];
      const std::uint8_t grey = black ? 20 : 250;
      pixel[0] = pixel[1] = pixel[2] = grey;
    }
  }
  return frame;
}

CorpusFrame emptyCorpusFrame(int width, int height) {
  CorpusFrame frame;
  frame.width = width;
  frame.height = height;
  frame.bgra.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  // The fixed seed makes the noise repeatable.
  std::mt19937 noise(15);
  for (std::size_t i = 0; i < frame.bgra.size(); i += 4) {
    // Greys run from 110 to 149, too close together to look like bars.
    const auto grey = static_cast<std::uint8_t>(110 + noise() % 40);
    frame.bgra[i] = frame.bgra[i + 1] = frame.bgra[i + 2] = grey;
    frame.bgra[i + 3] = 255;
  }
  return frame;
}

}  // namespace pelmora::testing
