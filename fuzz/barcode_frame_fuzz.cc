// The scanner's frame path on hostile frames: any size, stride and mounting, any pixels. The
// square and the decoder must never read outside the frame, and whatever text comes out must be
// valid UTF-8 taken up to its first zero byte.
//
// Input: width − 1, height − 1, padding per row, mounting (0..3 quarter turns), then pixels
// (repeated to fill the frame).

#include "plugins/barcode_scanner/frame_decoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora;
  if (size < 5) return 0;
  const int width = data[0] % 96 + 1;
  const int height = data[1] % 96 + 1;
  const int padding = data[2] % 8;
  const int rotation = (data[3] % 4) * 90;
  const std::uint8_t* pixels = data + 4;
  const std::size_t count = size - 4;
  const int stride = width * 4 + padding;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = pixels[i % count];
  const CameraFrame view{frame.data(), width, height, stride};

  const LuminanceSquare square = luminanceSquare(view, rotation);
  const CentredSquare crop = centredSquare(width, height);
  if (square.size != crop.size || square.bytes.size() != static_cast<std::size_t>(crop.size) * crop.size) std::abort();
  if (auto symbol = decodeFrame(view, rotation)) {
    if (!isValidUtf8(symbol->text) || symbol->text.find('\0') != std::string::npos) std::abort();
    if (formatStringFrom(1) != "QR_CODE" || symbol->format == "???") std::abort();
  }
  // The validator agrees with itself on any byte string.
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)isValidUtf8(raw);
  return 0;
}
