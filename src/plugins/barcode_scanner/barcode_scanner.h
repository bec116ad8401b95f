#pragma once
// The "BarcodeScanner" service: scans barcodes with the camera and turns text into a QR code
// picture. Each call gets one answer on its own callback identifier (a camera flip answers a
// cancellation first, and the scan on the other camera answers later on the same identifier).
//
//   scan [overlay?]   overlay: the name of an interface file of the app package to use instead
//                     of the built-in overlay (anything but a text selects the built-in one).
//                     Answers OK {"text", "format", "cancelled": 0} when a symbol was read,
//                     OK {"text": "", "format": "", "cancelled": 1} when the user cancelled or
//                     flipped the camera, Error with the failed set-up step's text, Error
//                     "the camera stopped: <cause>" when the camera's stream ends or fails, or
//                     Error "AVFoundation Framework not available" when there is no capture
//                     facility. Before a flip's cancellation the page library hears that the
//                     scan goes on (pelmora.barcode.nativeScanContinues), so that its Promise
//                     waits for the scan on the other camera.
//   encode [{"data"}] Answers OK {"format": "QR_CODE", "file": <absolute path of the JPEG>},
//                     Error "Too few arguments!" without arguments, and Error with a text that
//                     says what was wrong for a bad argument or an image that could not be written.
//
// The plugin holds nothing between calls: each scan is a PLMbcsProcessor and each encoding a
// PLMqrProcessor, which keep themselves alive until they have answered. It knows the scans that
// run (weakly) only to end them, camera stopped and joined, without an answer when the page goes
// (a reload) or the app ends.

#include "pelmora/plugin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

class PLMbcsProcessor;

class PLMBarcodeScanner : public PLMPlugin, public std::enable_shared_from_this<PLMBarcodeScanner> {
 public:
  static constexpr char kNotAvailable[] = "AVFoundation Framework not available";
  static constexpr char kTooFewArguments[] = "Too few arguments!";

  explicit PLMBarcodeScanner(const std::shared_ptr<PLMWebViewEngineProtocol>& engine);

  void scan(const PLMInvokedUrlCommand& command);
  void encode(const PLMInvokedUrlCommand& command);

  // None when the platform has a camera capture facility and a scanner screen.
  std::optional<std::string> isScanNotPossible() const;

  // The hand-back of the processors (main thread). `flipped` does not change the answer.
  void returnSuccess(const std::string& text, const std::string& format, bool cancelled, bool flipped,
                     const std::string& callback);
  void returnImage(const std::string& filePath, const std::string& format, const std::string& callback);
  void returnError(const std::string& text, const std::string& callback);

  void onReset() override;
  void onAppTerminate() override;
  void dispose() override;

 private:
  void endScans();

  std::vector<std::weak_ptr<PLMbcsProcessor>> scans_;  // main thread
};

}  // namespace pelmora
