// Fuzzes URL parsing and whitelist decisions.
//
// Input: rule entries, one per line, then a NUL byte, then URL texts, one per line (up to 32 of
// each). Without a NUL the same lines serve as entries and as URLs. Every URL is parsed strictly and with
// invalid characters encoded, decided with and without logging, and the Url type's own
// promises are checked on the way; a broken promise aborts.

#include "navigation/whitelist.h"
#include "pelmora/url.h"
#include "base/log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pelmora::Url;

class DiscardLog final : public pelmora::Log {
 public:
  void write(std::string_view) override {}
};

// At most 32 lines: every URL is decided against every entry (each compiled to a pattern), so
// an input of thousands of short lines cost millions of decisions and found nothing more.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= text.size() && result.size() < 32) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

void check(bool promise) {
  if (!promise) std::abort();
}

void exerciseUrl(const Url& url, const std::optional<Url>& previous) {
  // The text of a Url parses strictly to the same Url.
  const auto again = Url::parse(url.absoluteString());
  check(url.absoluteString().empty() || (again && *again == url));

  (void)url.schemeLowercased();
  (void)url.user();
  (void)url.password();
  (void)url.port();
  (void)url.query();
  (void)url.resourceSpecifier();
  (void)url.isFileURL();
  const auto host = url.host();
  const auto encodedHost = url.percentEncodedHost();
  check(host.has_value() == encodedHost.has_value());
  const std::string path = url.path();
  const std::string normalized = url.pathRemovingDotSegments();
  check(normalized.size() <= path.size() + 1);

  const Url bare = url.withoutFragment();
  check(!bare.fragment().has_value());
  check(bare.query() == url.query());

  if (!path.empty() && path.front() == '/' && path.find('\0') == std::string::npos) {
    const auto file = Url::fileURLWithPath(path);
    check(file && file->path() == path && file->isFileURL());
  }

  if (url.hasScheme()) {
    const auto resolved = url.resolve(url.resourceSpecifier());
    if (resolved) check(resolved->hasScheme());
  }
  if (previous && previous->hasScheme()) {
    const auto resolved = url.resolvingAgainst(*previous);
    if (resolved) {
      check(resolved->hasScheme());
      const auto reparsed = Url::parse(resolved->absoluteString());
      check(reparsed && *reparsed == *resolved);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DiscardLog discard;
  static const bool installed = (pelmora::setLogSink(&discard), true);
  (void)installed;

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t separator = input.find('\0');
  const std::vector<std::string> entries = lines(input.substr(0, separator));
  const std::vector<std::string> urls =
      separator == std::string_view::npos ? entries : lines(input.substr(separator + 1));

  pelmora::PLMWhitelist whitelist(entries);
  if (!entries.empty()) whitelist.setWhitelistRejectionFormatString(entries.front());

  std::optional<Url> previous;
  for (const auto& text : urls) {
    const std::string escaped = pelmora::percentEscapeForQuery(text);
    check(pelmora::percentDecode(escaped) == text);
    (void)pelmora::percentDecode(text);

    for (const auto invalid : {Url::InvalidCharacters::Reject, Url::InvalidCharacters::Encode}) {
      const auto url = Url::parse(text, invalid);
      if (!url) continue;
      const bool logged = whitelist.URLIsAllowed(*url);
      const bool quiet = whitelist.URLIsAllowed(*url, false);
      check(logged == quiet);
      (void)whitelist.errorStringForURL(*url);
      exerciseUrl(*url, previous);
      previous = url;
    }
  }
  return 0;
}
