/*
 * Turns calls from the page into scan and encode jobs, and turns their outcomes into plugin
 * results. The scan and encode actions check their arguments, build a processor and post its work
 * to the run loop, so the call returns before that work starts. The processor comes back later
 * through returnSuccess, returnImage or returnError with the callback identifier it was given;
 * these send nothing once the command delegate is gone. A reload, the app's end and disposal all
 * end the running scans through endScans.
 */
#include "plugins/barcode_scanner/barcode_scanner.h"

#include "host/view_controller.h"
#include "pelmora/command_delegate.h"
#include "pelmora/invoked_url_command.h"
#include "pelmora/plugin_result.h"
#include "platform/camera.h"
#include "platform/platform.h"
#include "platform/run_loop.h"
#include "plugins/barcode_scanner/bcs_processor.h"
#include "plugins/barcode_scanner/qr_processor.h"

namespace pelmora {

PLM_REGISTER_PLUGIN_CLASS(PLMBarcodeScanner);

PLMBarcodeScanner::PLMBarcodeScanner(const std::shared_ptr<PLMWebViewEngineProtocol>& engine) : PLMPlugin(engine) {
  registerAction("scan", &PLMBarcodeScanner::scan);
  registerAction("encode", &PLMBarcodeScanner::encode);
}

std::optional<std::string> PLMBarcodeScanner::isScanNotPossible() const {
  auto delegate = commandDelegate();
  if (!delegate) return std::string(kNotAvailable);
  const Platform& platform = delegate->platform();
  // The run loop is required as well, because scan posts to it without testing it again. The null
  // tests come first, so isCaptureAvailable is asked of a camera that exists.
  if (!platform.camera || !platform.scannerScreen || !platform.runLoop || !platform.camera->isCaptureAvailable()) {
    return std::string(kNotAvailable);
  }
  return std::nullopt;
}

void PLMBarcodeScanner::scan(const PLMInvokedUrlCommand& command) {
  const std::string callback = command.callbackId().value_or(std::string());
  // Only a text names an overlay; anything else (null, a number, an options object) selects
  // the built-in one.
  std::optional<std::string> overlay;
  const Json argument = command.argumentAtIndex(0, nullptr);
  if (argument.is_string()) overlay = argument.get<std::string>();

  if (auto problem = isScanNotPossible()) {
    returnError(*problem, callback);
    return;
  }
  auto processor = PLMbcsProcessor::initWithPlugin(shared_from_this(), callback, viewController(), overlay);
  // There is no processor when the command delegate is gone, and then no answer could be sent
  // either.
  if (!processor) return;
  // Finished scans are dropped here, at the next scan, so the list does not grow with each call.
  std::erase_if(scans_, [](const std::weak_ptr<PLMbcsProcessor>& scan) { return scan.expired(); });
  scans_.push_back(processor);
  // The task owns the processor until scanBarcode runs and the processor takes hold of itself. A
  // reload before that still reaches it through scans_, and scanBarcode then returns at once.
  commandDelegate()->platform().runLoop->post([processor] { processor->scanBarcode(); });
}

void PLMBarcodeScanner::encode(const PLMInvokedUrlCommand& command) {
  const std::string callback = command.callbackId().value_or(std::string());
  if (command.arguments().empty()) {
    returnError(kTooFewArguments, callback);
    return;
  }
  const Json argument = command.argumentAtIndex(0, nullptr);
  if (!argument.is_object()) {
    returnError("encode takes a dictionary with the text to encode under \"data\"", callback);
    return;
  }
  const auto data = argument.find("data");
  // An empty text is still a string, so it passes this test and goes on to the encoder.
  if (data == argument.end() || !data->is_string()) {
    returnError("encode needs the text to encode under \"data\"", callback);
    return;
  }
  auto delegate = commandDelegate();
  if (!delegate || !delegate->platform().runLoop) return;
  auto processor = PLMqrProcessor::initWithPlugin(shared_from_this(), callback, data->get<std::string>());
  delegate->platform().runLoop->post([processor] { processor->generateImage(); });
}

void PLMBarcodeScanner::returnSuccess(const std::string& text, const std::string& format, bool cancelled,
                                      bool flipped, const std::string& callback) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // This goes out before the result below, since the cancellation would otherwise settle the
  // page's Promise. Dumping the identifier as ASCII-only JSON makes it a quoted script literal:
  // a"b is written as "a\"b".
  if (flipped) {
    // The page library's Promise of this scan waits on for the other camera's answer.
    delegate->evalJs("var b = pelmora.barcode; if (b && typeof b.nativeScanContinues === 'function') "
                     "b.nativeScanContinues(" + Json(callback).dump(-1, ' ', true) + ");");
  }
  Json message = {{"text", text}, {"format", format}, {"cancelled", cancelled ? 1 : 0}};
  delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, message),
                             callback);
}

void PLMBarcodeScanner::returnImage(const std::string& filePath, const std::string& format,
                                    const std::string& callback) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  Json message = {{"format", format}, {"file", filePath}};
  delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsDictionary(PLMCommandStatus::OK, message),
                             callback);
}

void PLMBarcodeScanner::endScans() {
  std::vector<std::weak_ptr<PLMbcsProcessor>> scans;
  // The list is emptied before any scan is ended, so a second call, such as dispose after
  // onAppTerminate, finds nothing left to abandon.
  scans.swap(scans_);
  for (const auto& weak : scans) {
    if (auto scan = weak.lock()) scan->abandon();
  }
}

// A reload: the page that asked is gone, and an answer could reach the next page's call.
void PLMBarcodeScanner::onReset() { endScans(); }

void PLMBarcodeScanner::onAppTerminate() { endScans(); }

void PLMBarcodeScanner::dispose() {
  endScans();
  PLMPlugin::dispose();
}

void PLMBarcodeScanner::returnError(const std::string& text, const std::string& callback) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->sendPluginResult(PLMPluginResult::resultWithStatusMessageAsString(PLMCommandStatus::Error, text), callback);
}

}  // namespace pelmora
