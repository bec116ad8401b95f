#pragma once
// Camera frames holding barcodes, drawn at test time with zxing-cpp's writer: 1280 × 720 BGRA
// frames with one code of each of the nine formats placed level in the centre, and a frame
// with no code. `turnedForSensor` draws the code a quarter turn counterclockwise, as a phone
// sensor mounted across the screen (rotation 90) sees a code that lies level on the screen.

#include "platform/camera.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelmora::testing {

struct CorpusCode {
  std::string format;  // the scanner's name ("QR_CODE", ...)
  std::string text;    // what the code holds and a scan answers
  // A QR code of the text's characters in ISO-8859-1 bytes (not UTF-8), for bytes a scan refuses.
  bool latin1 = false;
};

// The nine codes, in the scanner's format order.
const std::vector<CorpusCode>& corpusCodes();

struct CorpusFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // stride width × 4
  CameraFrame view() const { return CameraFrame{bgra.data(), width, height, width * 4}; }
};

enum class CodePlacement { Level, TurnedForSensor };

CorpusFrame corpusFrame(const CorpusCode& code, CodePlacement placement = CodePlacement::Level, int width = 1280,
                        int height = 720);
// A frame of soft grey noise without any code.
CorpusFrame emptyCorpusFrame(int width = 1280, int height = 720);

}  // namespace pelmora::testing
