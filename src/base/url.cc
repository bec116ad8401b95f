/*
 * Turns URL text into one prepared string plus offsets into it, and answers for each component by
 * cutting out its range. Text passes through prepare, which escapes characters the parser would
 * refuse, and then parsePrepared, which lets uriparser judge the syntax and finds the components
 * itself. File URLs and resolved references end in parsePrepared too, so they meet the same syntax
 * and port checks.
 */
#include "pelmora/url.h"

#include <uriparser/Uri.h>

#include <charconv>
#include <vector>

namespace pelmora {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must have checked the character with isHex, since the last line takes whatever is
// left for an upper-case letter.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool isUnreserved(unsigned char c) { return isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
bool isGenDelimiter(unsigned char c) {
  switch (c) {
    case ':': case '/': case '?': case '#': case '[': case ']': case '@':
      return true;
    default:
      return false;
  }
}

void appendEscape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 0x0F]);
}

// Neither caller's keep accepts '%', so a literal one becomes %25 and decoding gives back the
// original text.
template <typename Keep>
std::string percentEncode(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

// Decodes text whose escapes are known to be well formed (a parsed component).
std::string decodeValid(std::string_view text) {
  // A single pass decodes each escape once: %2525 gives %25, not '%'.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The authority of `text` as a byte range, located the way RFC 3986 appendix B splits a
// reference; {npos, npos} when there is none.
std::pair<std::size_t, std::size_t> authorityRange(std::string_view text) {
  std::size_t start = 0;
  const std::size_t colon = text.find_first_of(":/?#");
  if (colon != std::string_view::npos && colon > 0 && text[colon] == ':') start = colon + 1;
  if (text.substr(start, 2) != "//") return {std::string_view::npos, std::string_view::npos};
  start += 2;
  std::size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  return {start, end};
}

// Percent-encodes what `parse` promises to encode (see url.h).
std::string prepare(std::string_view text, Url::InvalidCharacters invalid) {
  const bool encodeInvalid = invalid == Url::InvalidCharacters::Encode;
  const auto authority = encodeInvalid ? authorityRange(text)
                                       : std::pair{std::string_view::npos, std::string_view::npos};
  std::string out;
  out.reserve(text.size());
  bool seenHash = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes outside ASCII are escaped in both modes, as a URI holds ASCII only; a two-byte UTF-8
    // character becomes two escapes.
    if (c >= 0x80) {
      appendEscape(out, c);
      continue;
    }
    if (encodeInvalid) {
      bool encode = false;
      if (c == '%') {
        // A '%' that already starts an escape stays, so escaped input is not escaped twice: "%41"
        // is kept, while "100%" becomes "100%25".
        encode = !(i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]));
      } else if (c == '#') {
        // The first '#' starts the fragment and a fragment cannot hold another, so "a#b#c" becomes
        // "a#b%23c".
        encode = seenHash;
        seenHash = true;
      } else if (c == '[' || c == ']') {
        // Brackets are legal only around an IP literal in the authority. Without an authority the
        // range starts at npos, so every bracket is encoded.
        encode = !(i >= authority.first && i < authority.second);
      } else {
        encode = !(isUnreserved(c) || isSubDelimiter(c) || isGenDelimiter(c));
      }
      if (encode) {
        appendEscape(out, c);
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Owns a parsed uriparser reference over text that must outlive it.
class ParsedReference {
 public:
  explicit ParsedReference(std::string_view text) {
    const char* errorPosition = nullptr;
    // The parsed structure keeps pointers into the text instead of a copy, which is why the text
    // must outlive this object.
    ok_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &errorPosition) == URI_SUCCESS;
  }
  ~ParsedReference() { uriFreeUriMembersA(&uri_); }
  ParsedReference(const ParsedReference&) = delete;
  ParsedReference& operator=(const ParsedReference&) = delete;

  bool ok() const { return ok_; }
  UriUriA* get() { return &uri_; }

 private:
  UriUriA uri_{};
  bool ok_ = false;
};

std::optional<std::string> uriText(const UriUriA* uri) {
  int length = 0;
  if (uriToStringCharsRequiredA(uri, &length) != URI_SUCCESS || length < 0) return std::nullopt;
  // The required length leaves out the terminating NUL that uriToStringA writes, so the buffer has
  // one byte more and the resize below cuts it off.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  int written = 0;
  if (uriToStringA(text.data(), uri, length + 1, &written) != URI_SUCCESS) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An escaped dot means the same as a plain one, so "%2e" and "%2E" count as dots here and in the
// double-dot check.
bool isDotSegment(std::string_view segment) { return segment == "." || equalsIgnoringCase(segment, "%2e"); }
bool isDoubleDotSegment(std::string_view segment) {
  return segment == ".." || equalsIgnoringCase(segment, ".%2e") || equalsIgnoringCase(segment, "%2e.") ||
         equalsIgnoringCase(segment, "%2e%2e");
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text, InvalidCharacters invalid) {
  if (text.empty()) return std::nullopt;
  return parsePrepared(prepare(text, invalid));
}

std::optional<Url> Url::parsePrepared(std::string text) {
  // Used only to accept or refuse the syntax; the component ranges are worked out below.
  ParsedReference parsed(text);
  if (!parsed.ok()) return std::nullopt;
  // The text is now known to be a valid reference, so the split of RFC 3986 appendix B, and
  // the split of its authority into user information, host and port, find exactly the
  // components the parser saw. (The parser's own ranges are not used: for empty components
  // they may point outside the text.)
  Url url;
  std::size_t position = 0;
  const std::size_t firstDelimiter = text.find_first_of(":/?#");
  if (firstDelimiter != std::string::npos && firstDelimiter > 0 && text[firstDelimiter] == ':') {
    url.scheme_ = Span{0, firstDelimiter};
    position = firstDelimiter + 1;
  }
  if (text.compare(position, 2, "//") == 0) {
    const std::size_t authorityStart = position + 2;
    const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
    std::size_t hostStart = authorityStart;
    const std::size_t at = text.find('@', authorityStart);
    // An '@' further on belongs to the path, query or fragment. When there is none, npos also
    // fails this test.
    if (at < authorityEnd) {
      url.userInfo_ = Span{authorityStart, at};
      hostStart = at + 1;
    }
    std::size_t hostEnd = 0;
    // The colons inside an IP literal must not be taken for the start of the port, so the host
    // ends at its closing bracket. The stored span leaves the brackets out.
    if (hostStart < authorityEnd && text[hostStart] == '[') {
      const std::size_t close = text.find(']', hostStart);
      url.host_ = Span{hostStart + 1, close};
      url.hostIsLiteral_ = true;
      hostEnd = close + 1;
    } else {
      // The search starts after the user information, so the colon between user and password is
      // not mistaken for the port's.
      hostEnd = std::min(text.find(':', hostStart), authorityEnd);
      url.host_ = Span{hostStart, hostEnd};
    }
    if (hostEnd < authorityEnd) url.port_ = Span{hostEnd + 1, authorityEnd};
    position = authorityEnd;
  }
  if (url.port_.present()) {
    const std::string_view digits(text.data() + url.port_.begin, url.port_.end - url.port_.begin);
    // Leading zeros are allowed; the value must fit a TCP port.
    const std::size_t significant = digits.find_first_not_of('0');
    // A port that is empty or all zeros has no significant digit and passes.
    if (significant != std::string_view::npos) {
      // Five digits at most keep the value well inside an int; 65535 passes and 65536 is refused
      // below.
      if (digits.size() - significant > 5) return std::nullopt;
      int value = 0;
      std::from_chars(digits.data() + significant, digits.data() + digits.size(), value);
      if (value > 65535) return std::nullopt;
    }
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", position), text.size());
  url.path_ = Span{position, pathEnd};
  // The search starts at the path's end. A '?' after the '#' is part of the fragment, so a query
  // exists only when the path ends at '?'.
  const std::size_t fragmentStart = text.find('#', pathEnd);
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    url.query_ = Span{pathEnd + 1, std::min(fragmentStart, text.size())};
  }
  if (fragmentStart != std::string::npos) url.fragment_ = Span{fragmentStart + 1, text.size()};

  // The spans are offsets, not pointers, so they stay valid once the text has moved.
  url.text_ = std::move(text);
  return url;
}

std::optional<Url> Url::fileURLWithPath(std::string_view path) {
  // Without the leading '/', the first path segment would land in the authority and be read as a
  // host. A NUL would cut the path short in C file calls.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  return parsePrepared("file://" + percentEncodePath(path));
}

std::optional<std::string> Url::text(Span span) const {
  if (!span.present()) return std::nullopt;
  return text_.substr(span.begin, span.end - span.begin);
}

std::optional<std::string> Url::scheme() const { return text(scheme_); }

std::optional<std::string> Url::schemeLowercased() const {
  auto scheme = text(scheme_);
  if (scheme) {
    for (char& c : *scheme) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return scheme;
}

std::optional<std::string> Url::host() const {
  auto host = text(host_);
  if (host) return decodeValid(*host);
  return host;
}

std::optional<std::string> Url::percentEncodedHost() const {
  auto host = text(host_);
  // Puts back the brackets that the host span leaves out, so the result can stand in a URL again.
  if (host && hostIsLiteral_) return "[" + *host + "]";
  return host;
}

std::optional<int> Url::port() const {
  if (!port_.present() || port_.begin == port_.end) return std::nullopt;
  int value = 0;
  const std::size_t significant = text_.find_first_not_of('0', port_.begin);
  // When all digits are zeros the search runs past the port or finds nothing, and the value stays
  // 0.
  if (significant < port_.end) std::from_chars(text_.data() + significant, text_.data() + port_.end, value);
  return value;
}

std::optional<std::string> Url::user() const {
  auto info = text(userInfo_);
  if (!info) return std::nullopt;
  // Split before decoding, so an escaped colon stays in the name: "a%3Ab:c" gives user "a:b" and
  // password "c".
  return decodeValid(std::string_view(*info).substr(0, info->find(':')));
}

std::optional<std::string> Url::password() const {
  auto info = text(userInfo_);
  if (!info) return std::nullopt;
  const std::size_t colon = info->find(':');
  // No colon means no password, whereas "u:" has an empty one. Later colons belong to the
  // password.
  if (colon == std::string::npos) return std::nullopt;
  return decodeValid(std::string_view(*info).substr(colon + 1));
}

std::string Url::path() const { return decodeValid(percentEncodedPath()); }

std::string Url::percentEncodedPath() const { return text(path_).value_or(std::string()); }

std::string Url::pathRemovingDotSegments() const {
  const std::string encoded = percentEncodedPath();
  const std::string_view rest = encoded;
  const bool absolute = !rest.empty() && rest.front() == '/';
  // The segments are views into encoded, which must live until they are joined. "/a/./b/.." keeps
  // only "a" and ends as "/a/".
  std::vector<std::string_view> kept;
  bool trailingSlash = false;
  std::size_t start = absolute ? 1 : 0;
  if (encoded.empty()) return {};
  while (true) {
    const std::size_t slash = rest.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment = rest.substr(start, last ? std::string_view::npos : slash - start);
    if (isDotSegment(segment)) {
      // A dot segment at the end names a directory, so the result ends in a slash.
      trailingSlash = last;
    } else if (isDoubleDotSegment(segment)) {
      // A ".." with nothing left to remove is dropped, so "/../x" becomes "/x".
      if (!kept.empty()) kept.pop_back();
      trailingSlash = last;
    } else {
      kept.push_back(segment);
      trailingSlash = false;
    }
    if (last) break;
    start = slash + 1;
  }
  std::string joined = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined.push_back('/');
    joined.append(kept[i]);
  }
  // With nothing kept, an absolute path is already "/", and another slash would make it "//".
  if (trailingSlash && !kept.empty()) joined.push_back('/');
  return decodeValid(joined);
}

// Returned still encoded: decoding here would turn an escaped '&' or '=' into a separator.
std::optional<std::string> Url::query() const { return text(query_); }

std::optional<std::string> Url::fragment() const { return text(fragment_); }

std::string Url::resourceSpecifier() const {
  return scheme_.present() ? text_.substr(scheme_.end + 1) : text_;
}

bool Url::isFileURL() const {
  return scheme_.present() && equalsIgnoringCase(std::string_view(text_).substr(scheme_.begin, scheme_.end - scheme_.begin), "file");
}

Url Url::withoutFragment() const {
  if (!fragment_.present()) return *this;
  Url url = *this;
  // The span starts after the '#', so one less cuts that off too. The other spans end before it
  // and stay valid.
  url.text_.resize(fragment_.begin - 1);
  url.fragment_ = Span{};
  return url;
}

std::optional<Url> Url::resolve(std::string_view relativeText, InvalidCharacters invalid) const {
  // Only an absolute URL can serve as a base.
  if (!scheme_.present()) return std::nullopt;
  const std::string relative = prepare(relativeText, invalid);
  ParsedReference reference(relative);
  ParsedReference base(text_);
  if (!reference.ok() || !base.ok()) return std::nullopt;
  UriUriA resolved{};
  // Strict resolution treats a reference with a scheme as absolute even when the base has the same
  // scheme, so "http:g" is not read as relative.
  if (uriAddBaseUriExA(&resolved, reference.get(), base.get(), URI_RESOLVE_STRICTLY) != URI_SUCCESS) {
    uriFreeUriMembersA(&resolved);
    return std::nullopt;
  }
  // The resolved structure can point into both parsed texts, so it is written to its own string
  // while they are alive.
  std::optional<std::string> text = uriText(&resolved);
  uriFreeUriMembersA(&resolved);
  if (!text) return std::nullopt;
  return parsePrepared(std::move(*text));
}

// The roles swap here: this URL's text is the reference and the argument is the base.
std::optional<Url> Url::resolvingAgainst(const Url& base) const { return base.resolve(text_); }

std::string percentEscapeForQuery(std::string_view text) {
  return percentEncode(text, [](unsigned char c) { return isUnreserved(c); });
}

std::string percentEncodePath(std::string_view path) {
  // '?' and '#' are escaped so they cannot end the path: "/a b?c" becomes "/a%20b%3Fc".
  return percentEncode(path, [](unsigned char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
  });
}

std::optional<std::string> percentDecode(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // One malformed escape refuses the whole text, so "50%" gives nullopt; this check is what lets
    // decodeValid assume well-formed escapes.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    i += 2;
  }
  return decodeValid(text);
}

}  // namespace pelmora
