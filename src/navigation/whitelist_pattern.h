#pragma once
// PLMWhitelistPattern: one compiled URL rule. Each of its four components — scheme, host,
// port and path — is either a constraint or "any", and a URL matches when it meets every
// constraint. Patterns are made by PLMWhitelist from rule texts such as
// 'https://*.example.org:444/app/*'; they are immutable and cheap to copy.
//
// Matching is linear in the URL's length (RE2): no URL, however long, can make it hang or
// exhaust the stack.
//
// How the components are compared:
//   * scheme: case-insensitive, against the URL's scheme as written.
//   * host: case-insensitive (Unicode case folding), against the URL's percent-decoded host.
//   * port: the URL must name exactly this port in its text.
//   * path: case-sensitive and byte for byte, against the URL's percent-decoded path with its
//     dot segments removed ("/app/../admin" is tested as "/admin"): a rule for "/app/*" does
//     not admit paths that leave "/app". "." in a wildcard matches any byte, line breaks too.
//   * A URL without a scheme fails a scheme constraint, one without a host a host constraint,
//     one without an explicit port a port constraint, and one with an empty path a path
//     constraint.
//   * A component whose regular expression cannot be compiled (text that is not valid UTF-8 in
//     a scheme or host, or a rule too large for the matcher's memory budget) matches no URL at
//     all: a broken rule admits nothing rather than everything.

#include "pelmora/url.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace pelmora {

class PLMWhitelistPattern {
 public:
  // The regular-expression source for a literal text: every metacharacter
  // (\ ^ $ . | ? * + ( ) [ ] { }) and "/" is escaped with a backslash. With wildcards, each "*"
  // becomes ".*" instead, and a final "/*" becomes "(\/.*)?" so that it also matches nothing
  // at all. "$" is appended; matches are anchored at the start, so a component must match as a
  // whole.
  static std::string regexFromPattern(std::string_view pattern, bool allowWildcards);

  // initWithScheme:host:port:path:. Each component may be absent.
  //   scheme: absent or "*" -> any; otherwise the literal text.
  //   host:   absent or "*" -> any; "*.name" -> the domain "name" and any name ending in
  //           ".name"; otherwise the literal text (a "*" elsewhere is a literal character).
  //   port:   absent or "*" -> any; otherwise the text's leading integer value (leading
  //           spaces and a sign allowed, 0 when there are no digits, saturating).
  //   path:   absent or exactly "/*" -> any; otherwise the text with wildcards.
  PLMWhitelistPattern(std::optional<std::string_view> scheme, std::optional<std::string_view> host,
                      std::optional<std::string_view> port, std::optional<std::string_view> path);

  bool matches(const Url& url) const;

  // The constraints; nullptr / none means "any".
  const re2::RE2* scheme() const { return scheme_.get(); }
  const re2::RE2* host() const { return host_.get(); }
  std::optional<std::int64_t> port() const { return port_; }
  const re2::RE2* path() const { return path_.get(); }

 private:
  std::shared_ptr<const re2::RE2> scheme_;
  std::shared_ptr<const re2::RE2> host_;
  std::optional<std::int64_t> port_;
  std::shared_ptr<const re2::RE2> path_;
};

}  // namespace pelmora
