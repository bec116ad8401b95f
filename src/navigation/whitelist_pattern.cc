/*
 * Turns the scheme, host and path of a URL rule into regular expressions and its port into a
 * number, then tests URLs against them. The constructor leaves a component unset when it is absent
 * or a full wildcard, and the matching method skips unset components and stops at the first one
 * that fails. Each expression carries its own "$" while the matcher pins the start, and the two
 * together make a component match as a whole.
 */
#include "navigation/whitelist_pattern.h"

#include <re2/re2.h>

#include <limits>

namespace pelmora {

namespace {

enum class Component { SchemeOrHost, Path };

std::shared_ptr<const re2::RE2> compile(const std::string& source, Component component) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  if (component == Component::SchemeOrHost) {
    options.set_case_sensitive(false);
  } else {
    // Paths are compared byte for byte: the decoded path of a URL need not be valid UTF-8, and
    // a wildcard must match whatever bytes follow the prefix it guards.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_dot_nl(true);
  }
  return std::make_shared<const re2::RE2>(source, options);
}

bool matchesAnchored(const re2::RE2& regex, std::string_view text) {
  return regex.ok() && regex.Match(text, 0, text.size(), re2::RE2::ANCHOR_START, nullptr, 0);
}

// The leading integer value of a text, as a number reader that stops at the first non-digit
// gives it.
std::int64_t leadingIntegerValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // The bound is tested before multiplying, so the arithmetic cannot overflow; once value is
    // kMax, any further digit leaves it there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

std::string PLMWhitelistPattern::regexFromPattern(std::string_view pattern, bool allowWildcards) {
  std::string regex;
  regex.reserve(pattern.size() * 2 + 8);
  for (const char c : pattern) {
    switch (c) {
      case '*':
        regex.append(allowWildcards ? ".*" : "\\*");
        break;
      case '\\': case '^': case '$': case '.': case '|': case '?': case '+':
      case '(': case ')': case '[': case ']': case '{': case '}': case '/':
        regex.push_back('\\');
        regex.push_back(c);
        break;
      default:
        regex.push_back(c);
    }
  }
  constexpr std::string_view kFinalSlashWildcard = "\\/.*";
  if (allowWildcards && regex.ends_with(kFinalSlashWildcard)) {
    regex.resize(regex.size() - kFinalSlashWildcard.size());
    regex.append("(\\/.*)?");
  }
  regex.push_back('$');
  return regex;
}

PLMWhitelistPattern::PLMWhitelistPattern(std::optional<std::string_view> scheme, std::optional<std::string_view> host,
                                         std::optional<std::string_view> port, std::optional<std::string_view> path) {
  if (scheme && *scheme != "*") {
    scheme_ = compile(regexFromPattern(*scheme, false), Component::SchemeOrHost);
  }
  if (host && *host != "*") {
    if (host->starts_with("*.")) {
      // The optional prefix has to end in a dot, so "*.example.org" admits "example.org" and
      // "a.example.org" but not "badexample.org".
      host_ = compile("([a-z0-9.-]*\\.)?" + regexFromPattern(host->substr(2), false), Component::SchemeOrHost);
    } else {
      host_ = compile(regexFromPattern(*host, false), Component::SchemeOrHost);
    }
  }
  if (port && *port != "*") port_ = leadingIntegerValue(*port);
  if (path && *path != "/*") path_ = compile(regexFromPattern(*path, true), Component::Path);
}

bool PLMWhitelistPattern::matches(const Url& url) const {
  if (scheme_) {
    const auto scheme = url.scheme();
    if (!scheme || !matchesAnchored(*scheme_, *scheme)) return false;
  }
  if (host_) {
    const auto host = url.host();
    if (!host || !matchesAnchored(*host_, *host)) return false;
  }
  if (port_) {
    const auto port = url.port();
    if (!port || *port != *port_) return false;
  }
  if (path_) {
    const std::string path = url.pathRemovingDotSegments();
    // The empty path is refused before the match because an expression such as ".*$" would accept
    // it.
    if (path.empty() || !matchesAnchored(*path_, path)) return false;
  }
  return true;
}

}  // namespace pelmora
