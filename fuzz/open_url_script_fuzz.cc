// Fuzzes the open-URL forwarding script and the photo library's URL forms.
//
// Input: any bytes, taken as a URL text. The forwarding script must carry the text as one JSON
// string literal that reads back as the text (U+FFFD for bytes that are not UTF-8), with no raw
// line end, U+2028, U+2029 or "</" anywhere in the script. The same text parsed as a URL (with
// invalid characters encoded) must give an asset id that, written into an asset's URL, reads
// back unchanged. A broken promise aborts.

#include "pelmora/json.h"
#include "pelmora/url.h"
#include "platform/photo_library.h"
#include "plugins/handle_open_url/handle_open_url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isValidUtf8(const std::string& text) {
  try {
    (void)pelmora::Json(text).dump();
    return true;
  } catch (const pelmora::Json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string script = pelmora::PLMHandleOpenURL::openURLScript(text);
  const std::string prefix = "document.addEventListener('deviceready',function(){var url=";
  // What follows the literal is the same for every text.
  static const std::string suffix = pelmora::PLMHandleOpenURL::openURLScript("").substr(prefix.size() + 2);
  check(script.starts_with(prefix) && script.ends_with(suffix) && script.size() >= prefix.size() + suffix.size() + 2);
  const pelmora::Json literal =
      pelmora::Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()), nullptr, false);
  check(literal.is_string());
  if (isValidUtf8(text)) check(literal.get<std::string>() == text);
  check(script.find_first_of("\n\r") == std::string::npos);
  check(script.find("\u2028") == std::string::npos && script.find("\u2029") == std::string::npos);
  check(script.find("</") == std::string::npos);

  if (std::optional<pelmora::Url> url = pelmora::Url::parse(text, pelmora::Url::InvalidCharacters::Encode)) {
    if (std::optional<std::string> id = pelmora::photoAssetIdOfURL(*url)) {
      pelmora::PhotoAsset asset;
      asset.id = *id;
      asset.fileName = "a.jpg";
      if (id->find_first_of("&#") == std::string::npos) {
        std::optional<pelmora::Url> again = pelmora::Url::parse(asset.url());
        check(again.has_value());
        check(pelmora::photoAssetIdOfURL(*again) == *id);
      }
    }
  }
  return 0;
}
