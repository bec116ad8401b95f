#include "plugins/barcode_scanner/frame_decoding.h"

// zxing-cpp 1.4 gives a result's text as UTF-8 only when asked to.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <utility>

namespace pelmora {
namespace {

// The decoder's formats by scanner format value, 1 to 9.
constexpr std::array<std::pair<ZXing::BarcodeFormat, const char*>, 9> kFormats = {{
    {ZXing::BarcodeFormat::QRCode, "QR_CODE"},
    {ZXing::BarcodeFormat::DataMatrix, "DATA_MATRIX"},
    {ZXing::BarcodeFormat::UPCE, "UPC_E"},
    {ZXing::BarcodeFormat::UPCA, "UPC_A"},
    {ZXing::BarcodeFormat::EAN8, "EAN_8"},
    {ZXing::BarcodeFormat::EAN13, "EAN_13"},
    {ZXing::BarcodeFormat::Code128, "CODE_128"},
    {ZXing::BarcodeFormat::Code39, "CODE_39"},
    {ZXing::BarcodeFormat::ITF, "ITF"},
}};

int scannerFormatValue(ZXing::BarcodeFormat format) {
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    if (kFormats[i].first == format) return static_cast<int>(i) + 1;
  }
  return 0;
}

ZXing::BarcodeFormats formatsOf(SymbolGroup group) {
  ZXing::BarcodeFormats formats;
  for (const auto& entry : kFormats) {
    const bool matrix = entry.first == ZXing::BarcodeFormat::QRCode || entry.first == ZXing::BarcodeFormat::DataMatrix;
    if (group == SymbolGroup::All || (group == SymbolGroup::Linear && !matrix) ||
        (group == SymbolGroup::DataMatrix && entry.first == ZXing::BarcodeFormat::DataMatrix)) {
      formats |= entry.first;
    }
  }
  return formats;
}

ZXing::DecodeHints hintsFor(SymbolGroup group, bool tryRotate) {
  ZXing::DecodeHints made;
  made.setFormats(formatsOf(group));
  made.setTryHarder(false);
  made.setTryRotate(tryRotate);
  made.setBinarizer(ZXing::Binarizer::LocalAverage);
  return made;
}

// The first pass's hints: the nine formats, nothing more thorough.
const ZXing::DecodeHints& scannerHints() {
  static const ZXing::DecodeHints hints = hintsFor(SymbolGroup::All, false);
  return hints;
}

// The symbol of a reading: its text in UTF-8 (the decoder turns the symbol's bytes into
// characters by their character set), cut before the first NUL.
std::optional<DecodedSymbol> symbolOf(const ZXing::Result& result) {
  if (!result.isValid()) return std::nullopt;
  const int value = scannerFormatValue(result.format());
  if (value == 0) return std::nullopt;
  std::string text = result.text();
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (!isValidUtf8(text)) return std::nullopt;
  return DecodedSymbol{std::move(text), formatStringFrom(value)};
}

inline std::uint8_t luminanceInDoubles(unsigned blue, unsigned green, unsigned red) {
  return static_cast<std::uint8_t>(0.11 * blue + 0.59 * green + 0.30 * red);
}

// The same bytes as luminanceInDoubles, in integers: 11 b + 59 g + 30 r is one hundred times the
// exact value. Unless it is a whole multiple of 100 the exact value lies at least 0.01 from a
// whole number, far beyond the doubles' rounding, so both truncate alike. At whole multiples the
// doubles may land just below, and only there is the double formula asked.
// Greys (blue = green = red), which printed codes and test pictures are full of, all land on
// whole multiples: their bytes are worked out once.
const std::array<std::uint8_t, 256>& greyLuminance() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> made{};
    for (unsigned v = 0; v < 256; ++v) made[v] = luminanceInDoubles(v, v, v);
    return made;
  }();
  return table;
}

inline std::uint8_t luminance(const std::uint8_t* bgra, const std::array<std::uint8_t, 256>& greys) {
  const unsigned blue = bgra[0], green = bgra[1], red = bgra[2];
  if (blue == green && green == red) return greys[blue];
  const unsigned hundredfold = 11u * blue + 59u * green + 30u * red;
  const unsigned whole = hundredfold / 100u;
  if (whole * 100u != hundredfold) return static_cast<std::uint8_t>(whole);
  return luminanceInDoubles(blue, green, red);
}

}  // namespace

CentredSquare centredSquare(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const int size = 9 * std::min(width, height) / 10;
  return CentredSquare{size, (width - size) / 2, (height - size) / 2};
}

LuminanceSquare luminanceSquare(const CameraFrame& frame, int rotation) {
  const CentredSquare square = centredSquare(frame.width, frame.height);
  LuminanceSquare out;
  out.size = square.size;
  out.bytes.resize(static_cast<std::size_t>(square.size) * static_cast<std::size_t>(square.size));
  if (square.size == 0 || !frame.pixels) return out;
  const std::size_t s = static_cast<std::size_t>(square.size);
  std::uint8_t* dest = out.bytes.data();
  const auto& greys = greyLuminance();
  const auto sourceRow = [&](std::size_t j) {
    return frame.pixels + static_cast<std::size_t>(square.offsetY + static_cast<int>(j)) * static_cast<std::size_t>(frame.stride) +
           static_cast<std::size_t>(square.offsetX) * 4;
  };
  // Crop column i, crop row j. Without a turn, rows are read and written in memory order. With a
  // turn, source rows go in bands, so that each destination row gets a run of bytes at a time
  // instead of one byte per cache line.
  constexpr std::size_t kBand = 16;
  switch (rotation) {
    case 90:  // destination row i, column S − 1 − j
    case 270:  // destination row S − 1 − i, column j
      for (std::size_t band = 0; band < s; band += kBand) {
        const std::size_t end = std::min(s, band + kBand);
        for (std::size_t j = band; j < end; ++j) {
          const std::uint8_t* row = sourceRow(j);
          if (rotation == 90) {
            for (std::size_t i = 0; i < s; ++i) dest[i * s + (s - 1 - j)] = luminance(row + i * 4, greys);
          } else {
            for (std::size_t i = 0; i < s; ++i) dest[(s - 1 - i) * s + j] = luminance(row + i * 4, greys);
          }
        }
      }
      break;
    case 180:  // destination row S − 1 − j, column S − 1 − i
      for (std::size_t j = 0; j < s; ++j) {
        const std::uint8_t* row = sourceRow(j);
        std::uint8_t* out = dest + (s - 1 - j) * s;
        for (std::size_t i = 0; i < s; ++i) out[s - 1 - i] = luminance(row + i * 4, greys);
      }
      break;
    default:  // destination row j, column i
      for (std::size_t j = 0; j < s; ++j) {
        const std::uint8_t* row = sourceRow(j);
        std::uint8_t* out = dest + j * s;
        for (std::size_t i = 0; i < s; ++i) out[i] = luminance(row + i * 4, greys);
      }
      break;
  }
  return out;
}

std::uint8_t pixelLuminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  const std::uint8_t pixel[4] = {blue, green, red, 255};
  return luminance(pixel, greyLuminance());
}

std::string formatStringFrom(int formatValue) {
  if (formatValue < 1 || formatValue > static_cast<int>(kFormats.size())) return "???";
  return kFormats[static_cast<std::size_t>(formatValue - 1)].second;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::optional<DecodedSymbol> decodeLuminanceSquare(const LuminanceSquare& square) {
  if (square.size <= 0) return std::nullopt;
  try {
    const ZXing::ImageView image(square.bytes.data(), square.size, square.size, ZXing::ImageFormat::Lum);
    return symbolOf(ZXing::ReadBarcode(image, scannerHints()));
  } catch (...) {
    // Whatever the decoder raises, the frame simply yields nothing.
    return std::nullopt;
  }
}

LuminanceImage wholeFrameLuminance(const CameraFrame& frame) {
  LuminanceImage out;
  if (frame.width <= 0 || frame.height <= 0 || !frame.pixels) return out;
  out.width = frame.width;
  out.height = frame.height;
  out.bytes.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  const auto& greys = greyLuminance();
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.stride);
    std::uint8_t* dest = out.bytes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width);
    for (int x = 0; x < frame.width; ++x) dest[x] = luminance(row + static_cast<std::size_t>(x) * 4, greys);
  }
  return out;
}

std::optional<DecodedSymbol> decodeLuminanceImage(const LuminanceImage& image, const ReadOptions& options) {
  if (image.width <= 0 || image.height <= 0 ||
      image.bytes.size() < static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return std::nullopt;
  }
  try {
    // The hint sets of every option, made once.
    static const ZXing::DecodeHints hints[3][2] = {
        {hintsFor(SymbolGroup::All, false), hintsFor(SymbolGroup::All, true)},
        {hintsFor(SymbolGroup::Linear, false), hintsFor(SymbolGroup::Linear, true)},
        {hintsFor(SymbolGroup::DataMatrix, false), hintsFor(SymbolGroup::DataMatrix, true)},
    };
    ZXing::ImageView view(image.bytes.data(), image.width, image.height, ZXing::ImageFormat::Lum);
    if (options.quarterTurn) view = view.rotated(90);
    return symbolOf(ZXing::ReadBarcode(view, hints[static_cast<int>(options.symbols)][options.tryRotate ? 1 : 0]));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<DecodedSymbol> decodeFrame(const CameraFrame& frame, int rotation) {
  try {
    return decodeLuminanceSquare(luminanceSquare(frame, rotation));
  } catch (...) {
    return std::nullopt;  // no memory for the square: the frame yields nothing
  }
}

}  // namespace pelmora
