#pragma once
// Url: an RFC 3986 URL or relative reference, parsed once and then read.
//
// A Url keeps its text (`absoluteString()`) and the positions of its components inside it;
// every accessor is derived from that text, so two Urls are equal exactly when their texts
// are. Parsing is strict RFC 3986 (uriparser), with one leniency that browsers share:
//
//   * Every byte at or above 0x80 is percent-encoded (as UTF-8 bytes, "é" -> "%C3%A9")
//     before parsing, in every component, the host included. International host names are
//     therefore *not* converted to their ASCII (punycode) form; `host()` gives the decoded
//     UTF-8 text back.
//   * Everything else that RFC 3986 does not allow makes the text fail to parse: spaces,
//     control characters, `"<>\^`{|}`, a "%" not followed by two hex digits, a second "#",
//     a port above 65535, and the empty text. `InvalidCharacters::Encode` instead
//     percent-encodes such characters (a stray "%" becomes "%25"), which suits URL texts that
//     a web engine hands over in its own, more tolerant, serialisation.
//
// Parsing never throws, and runs in time linear in the text's length.
//
// Components that may be absent are optionals, and absent differs from empty:
// "http://x/?" has the query "", "http://x/" has none. The scheme is kept as written
// (schemes compare case-insensitively: use `schemeLowercased()` or `isFileURL()`).

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

class Url {
 public:
  enum class InvalidCharacters {
    Reject,  // characters RFC 3986 does not allow make the text fail to parse
    Encode,  // they are percent-encoded instead
  };

  // The URL or relative reference written in `text`; none when it does not parse (see above).
  static std::optional<Url> parse(std::string_view text,
                                  InvalidCharacters invalid = InvalidCharacters::Reject);

  // The "file:" URL of an absolute local path: "file://" + the path with every byte
  // percent-encoded except unreserved characters, sub-delimiters, ":", "@" and "/", so that
  // `path()` gives the path back unchanged ("/tmp/a b#1" -> "file:///tmp/a%20b%231").
  // None when the path is empty, not absolute ("/" first) or contains a NUL byte. The file
  // system is not consulted: a directory gets a trailing "/" only when the path has one.
  static std::optional<Url> fileURLWithPath(std::string_view path);

  // The complete text. For a parsed Url this is the input (after the encoding above); for a
  // resolved one, the text of the resolved reference.
  const std::string& absoluteString() const { return text_; }

  // True when the Url has a scheme (an absolute URL rather than a relative reference).
  bool hasScheme() const { return scheme_.present(); }

  // The scheme as written ("HTTPS" stays "HTTPS"), and the same ASCII lower-cased.
  std::optional<std::string> scheme() const;
  std::optional<std::string> schemeLowercased() const;

  // The host, percent-decoded, without the brackets of an IP literal ("[::1]" -> "::1").
  // Present (possibly empty) whenever the Url has an authority: "file:///a" has the host "",
  // "tel:123" has none.
  std::optional<std::string> host() const;
  // The host exactly as written, brackets of an IP literal included.
  std::optional<std::string> percentEncodedHost() const;

  // The port, only when the text names one: "http://x/" and "http://x:/" have none.
  std::optional<int> port() const;

  // The user and password of the authority's user information ("u:p@"), percent-decoded.
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;

  // The path, percent-decoded ("%2F" too becomes "/"); the bytes are not necessarily valid
  // UTF-8. Empty when the Url has no path ("http://example.org" -> ""). The path is given as
  // written: a trailing "/" is kept ("/a/" stays "/a/", "/" stays "/") and dot segments stay.
  std::string path() const;
  // The path exactly as written.
  std::string percentEncodedPath() const;
  // The path after removing dot segments (RFC 3986 section 5.2.4; "%2E" counts as "."),
  // percent-decoded: "/a/b/../%2e/c" -> "/a/c". This is the path a request for this URL
  // actually addresses.
  std::string pathRemovingDotSegments() const;

  // The query and the fragment exactly as written, escapes kept.
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  // Everything after the scheme and its ":" (the whole text when there is no scheme).
  std::string resourceSpecifier() const;

  // True when the scheme is "file", compared case-insensitively.
  bool isFileURL() const;

  // The same Url without its fragment and its "#".
  Url withoutFragment() const;

  // RFC 3986 reference resolution (section 5.2, strict) of `relativeText` against this Url,
  // which must have a scheme: "?error=x" keeps scheme, authority and path and replaces query
  // and fragment; "../b" merges paths and removes dot segments. `relativeText` is prepared as
  // by `parse` with `invalid`; the empty text resolves to this Url without its fragment.
  // None when this Url has no scheme or the text does not parse.
  std::optional<Url> resolve(std::string_view relativeText,
                             InvalidCharacters invalid = InvalidCharacters::Reject) const;
  // This Url, read as a reference, resolved against `base` (which must have a scheme).
  std::optional<Url> resolvingAgainst(const Url& base) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  struct Span {
    std::size_t begin = std::string::npos;
    std::size_t end = std::string::npos;
    bool present() const { return begin != std::string::npos; }
  };

  Url() = default;
  // Parses text that is already prepared (the empty text included).
  static std::optional<Url> parsePrepared(std::string text);
  std::optional<std::string> text(Span span) const;

  std::string text_;
  Span scheme_;
  Span userInfo_;
  Span host_;  // without brackets
  bool hostIsLiteral_ = false;
  Span port_;
  Span path_;
  Span query_;
  Span fragment_;
};

// `text` (taken as UTF-8 bytes) with every byte percent-encoded except the unreserved
// characters A-Z a-z 0-9 "-" "." "_" "~": safe as a query value or key ("a b&c=d/é" ->
// "a%20b%26c%3Dd%2F%C3%A9"). Escapes use upper-case hex digits.
std::string percentEscapeForQuery(std::string_view text);

// `path` with every byte percent-encoded except unreserved characters, sub-delimiters,
// ":", "@" and "/": safe as the path of a URL with an authority.
std::string percentEncodePath(std::string_view path);

// `text` with each "%XX" escape replaced by its byte. None when a "%" is not followed by
// two hex digits. The result is bytes: it need not be valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace pelmora
