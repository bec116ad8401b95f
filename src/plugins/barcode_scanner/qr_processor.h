#pragma once
// Turns one text into a QR code picture: the text's UTF-8 bytes at error correction level L,
// drawn 300 × 300 pixels with sharp-edged modules and a quiet zone of four modules, stored as
// a JPEG at the best quality in the application's temporary folder as "tmpqrcode.jpeg". The
// file is replaced atomically: a reader sees the previous picture or the new one, never a part.
// Each encoding replaces the file of the one before.
//
// Main thread; answers once, through the plugin.

#include "pelmora/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class PLMBarcodeScanner;

// A square greyscale picture, row by row.
struct GreyPicture {
  int size = 0;
  std::vector<std::uint8_t> pixels;
};

// The QR symbol of `text` scaled to `size` × `size` without interpolation; none when the text
// does not fit in a QR code.
std::optional<GreyPicture> qrCodePicture(const std::string& text, int size);
// The picture as a JPEG; none when the encoder fails.
std::optional<Bytes> jpegFromPicture(const GreyPicture& picture, int quality);

class PLMqrProcessor final : public std::enable_shared_from_this<PLMqrProcessor> {
 public:
  static constexpr char kFileName[] = "tmpqrcode.jpeg";
  static constexpr std::int64_t kSize = 300;

  static std::shared_ptr<PLMqrProcessor> initWithPlugin(const std::shared_ptr<PLMBarcodeScanner>& plugin,
                                                        const std::string& callback,
                                                        const std::optional<std::string>& stringToEncode);
  // Does the whole job and answers.
  void generateImage();

  std::int64_t size() const { return size_; }

 private:
  PLMqrProcessor(const std::shared_ptr<PLMBarcodeScanner>& plugin, std::string callback,
                 std::optional<std::string> stringToEncode)
      : plugin_(plugin), callback_(std::move(callback)), stringToEncode_(std::move(stringToEncode)) {}

  std::shared_ptr<PLMBarcodeScanner> plugin_;
  std::string callback_;
  std::optional<std::string> stringToEncode_;
  std::int64_t size_ = kSize;
};

}  // namespace pelmora
