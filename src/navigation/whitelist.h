#pragma once
// PLMWhitelist: URL rules compiled into an ordered list of patterns, and the one question
// they answer — may this URL be used? Built once from the rule texts (the `allow-navigation`
// or `allow-intent` entries of config.xml), then only read. Main thread only; no locking.
//
// Rule grammar, matched at the start of the entry:
//   ((\*|[A-Za-z-]+):/?/?)?  (((\*\.)?[^*/:]+)|\*)?  (:(\d+))?  (/.*)?
//    scheme                   host                    port       path
// 'example.org' admits http and https URLs of that host on any port and path;
// '*.example.org' also its subdomains; 'https://example.org:444/app/*' only that scheme,
// explicit port and path subtree; 'tel:*' every tel URL; '*://*/*' and '*' every URL.
//
// Rules this class adds to the grammar, so that a mistyped rule never widens access:
//   * An empty entry, and an entry the grammar does not match to its very end ('*foo.org',
//     'https://example.org:80x/app', 'https://[::1]/'), is ignored with the log line
//     "Whitelist entry ignored, it is not a valid rule: '<entry>'". (Read leniently, such an
//     entry would keep only its matched prefix; an empty one would admit every http and
//     https URL.)
//   * Schemes compare case-insensitively everywhere: 'TEL:*' admits "tel:1" as 'tel:*' does.
//     `permittedSchemes` still holds the schemes as the entries wrote them.
//   * A URL without a scheme (a relative reference) is refused unless the whitelist is
//     unrestricted.

#include "navigation/whitelist_pattern.h"
#include "pelmora/url.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

class PLMWhitelist {
 public:
  static constexpr std::string_view kDefaultRejectionFormat = "ERROR whitelist rejection: url='%@'";
  // The scheme of an entry that admits the http, https, ftp and ftps URLs of its host and path
  // on any port.
  static constexpr std::string_view kDefaultSchemePlaceholder = "plm-default-scheme";

  // initWithArray: with no list: no patterns, so every URL is refused.
  PLMWhitelist() = default;
  // initWithArray:. Adds the entries in list order.
  explicit PLMWhitelist(const std::vector<std::string>& array);

  // addWhiteListEntry:. Parses one entry and appends its pattern(s); does nothing once the
  // whitelist is unrestricted. The entry "*" makes it unrestricted (logging "Unlimited access
  // to network resources"); an entry without a scheme yields an http and an https pattern.
  void addWhiteListEntry(std::string_view entry);

  // schemeIsAllowed:. `scheme` is lower-cased by the caller. http, https, ftp and ftps always
  // pass; others when `permittedSchemes` is unrestricted or holds the scheme (ignoring case).
  bool schemeIsAllowed(std::string_view scheme) const;

  // URLIsAllowed: / URLIsAllowed:logFailure:. When the answer is no and `logFailure` is set,
  // writes `errorStringForURL(url)` as one log line.
  bool URLIsAllowed(const Url& url) const { return URLIsAllowed(url, true); }
  bool URLIsAllowed(const Url& url, bool logFailure) const;

  // errorStringForURL:. The rejection format with each "%@" replaced by the URL's absolute
  // text and each "%%" by "%"; all other text is kept as it is.
  std::string errorStringForURL(const Url& url) const;

  // The patterns in entry order; none when unrestricted (every URL is allowed).
  const std::optional<std::vector<PLMWhitelistPattern>>& whitelist() const { return whitelist_; }
  // Schemes other than the four default ones that entries named, as written; none means every
  // scheme passes the scheme test.
  const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }

  const std::string& whitelistRejectionFormatString() const { return whitelistRejectionFormatString_; }
  void setWhitelistRejectionFormatString(std::string_view format) { whitelistRejectionFormatString_ = format; }

 private:
  std::optional<std::vector<PLMWhitelistPattern>> whitelist_{std::in_place};
  std::optional<std::set<std::string>> permittedSchemes_{std::in_place};
  std::set<std::string> permittedSchemesLowercased_;
  std::string whitelistRejectionFormatString_{kDefaultRejectionFormat};
};

}  // namespace pelmora
