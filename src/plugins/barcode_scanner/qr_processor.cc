/*
 * Draws a text as a QR code and stores it as a JPEG file for the page. generateImage runs the
 * steps in order: qrCodePicture turns the text into grey pixels, jpegFromPicture compresses them,
 * and the file manager writes the result. The two helpers report failure by returning nothing, and
 * generateImage turns that into the error message the plugin sends to the callback. A failed step
 * ends the job, so the later ones can rely on its result.
 */
#include "plugins/barcode_scanner/qr_processor.h"

#include "pelmora/command_delegate.h"
#include "platform/file_manager.h"
#include "platform/platform.h"
#include "platform/sandbox_directories.h"
#include "plugins/barcode_scanner/barcode_scanner.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>
#include <turbojpeg.h>

#include <exception>

namespace pelmora {
namespace {

// The writer's levels run 0 to 8; 0 is the QR code's level L.
constexpr int kEccLevelL = 0;
constexpr int kQuietZoneModules = 4;
constexpr int kJpegQuality = 100;

}  // namespace

std::optional<GreyPicture> qrCodePicture(const std::string& text, int size) {
  // A negative size must not reach the size_t casts below, where it would become a huge number.
  if (size <= 0) return std::nullopt;
  ZXing::BitMatrix matrix;
  try {
    matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                 .setEncoding(ZXing::CharacterSet::UTF8)
                 .setEccLevel(kEccLevelL)
                 .setMargin(kQuietZoneModules)
                 .encode(text, 0, 0);  // one pixel per module
  } catch (const std::exception&) {
    return std::nullopt;  // too long for any QR code version
  }
  // The width counts the quiet zone on both sides: the smallest symbol, 21 modules wide, gives 21
  // + 2 × 4 = 29.
  const int modules = matrix.width();
  if (modules <= 0 || matrix.height() != modules) return std::nullopt;
  GreyPicture picture;
  picture.size = size;
  picture.pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
  // Nearest module, no interpolation: every module stays sharp-edged (some are a pixel wider).
  for (int y = 0; y < size; ++y) {
    // Rounding down keeps the index below modules, as y is below size. With 29 modules in 300
    // pixels, rows 0 to 10 show module row 0, rows 11 to 20 show row 1, and row 299 gives 8671 /
    // 300 = 28, the last.
    const int my = y * modules / size;
    for (int x = 0; x < size; ++x) {
      const int mx = x * modules / size;
      picture.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] =
          matrix.get(mx, my) ? 0 : 255;
    }
  }
  return picture;
}

std::optional<Bytes> jpegFromPicture(const GreyPicture& picture, int quality) {
  tjhandle handle = tjInitCompress();
  if (!handle) return std::nullopt;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // The null buffer and zero length let the library allocate the output itself. The pitch equals
  // the width because the rows are packed without padding.
  const int status = tjCompress2(handle, picture.pixels.data(), picture.size, 0, picture.size, TJPF_GRAY, &buffer,
                                 &length, TJSAMP_GRAY, quality, TJFLAG_ACCURATEDCT);
  std::optional<Bytes> jpeg;
  // The bytes are copied out because the library's buffer is released just below.
  if (status == 0 && buffer) jpeg = Bytes(std::vector<std::uint8_t>(buffer, buffer + length));
  tjFree(buffer);
  tjDestroy(handle);
  return jpeg;
}

std::shared_ptr<PLMqrProcessor> PLMqrProcessor::initWithPlugin(const std::shared_ptr<PLMBarcodeScanner>& plugin,
                                                               const std::string& callback,
                                                               const std::optional<std::string>& stringToEncode) {
  return std::shared_ptr<PLMqrProcessor>(new PLMqrProcessor(plugin, callback, stringToEncode));
}

void PLMqrProcessor::generateImage() {
  auto delegate = plugin_->commandDelegate();
  if (!delegate) return;
  const Platform& platform = delegate->platform();
  if (!platform.sandbox || !platform.fileManager) {
    plugin_->returnError("unable to write the QR code image: the app has no temporary folder", callback_);
    return;
  }
  // A missing text is handled like an empty one.
  const std::string text = stringToEncode_.value_or(std::string());
  if (text.empty()) {
    // A QR code holds at least one character; the writer's refusal would otherwise read as "too long".
    plugin_->returnError("unable to encode the text as a QR code: the text is empty", callback_);
    return;
  }
  std::optional<GreyPicture> picture = qrCodePicture(text, static_cast<int>(size_));
  if (!picture) {
    plugin_->returnError("unable to encode the text as a QR code: it is too long", callback_);
    return;
  }
  std::optional<Bytes> jpeg = jpegFromPicture(*picture, kJpegQuality);
  if (!jpeg) {
    plugin_->returnError("unable to encode the QR code image as JPEG", callback_);
    return;
  }
  const std::string path = platform.sandbox->temporaryDirectory() + "/" + kFileName;
  const FileStatus written = platform.fileManager->writeFileAtomically(path, *jpeg);
  if (!written.ok()) {
    plugin_->returnError("unable to write the QR code image: " + written.description(), callback_);
    return;
  }
  // Reached only after the write has succeeded, so the page is never given the path of a failed
  // write.
  plugin_->returnImage(path, "QR_CODE", callback_);
}

}  // namespace pelmora
