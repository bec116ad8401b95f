#include "navigation/whitelist.h"

#include "base/log.h"

#include <re2/re2.h>

#include <array>

namespace pelmora {

namespace {

constexpr std::array<std::string_view, 4> kDefaultSchemes = {"http", "https", "ftp", "ftps"};

bool isDefaultScheme(std::string_view scheme) {
  for (const auto candidate : kDefaultSchemes) {
    if (scheme == candidate) return true;
  }
  return false;
}

std::string asciiLowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

const re2::RE2& entryGrammar() {
  static const re2::RE2* const grammar = [] {
    re2::RE2::Options options;
    // Bytes, so that "[^*/:]+" takes any host text whole, UTF-8 or not.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return new re2::RE2(R"(((\*|[A-Za-z-]+):/?/?)?(((\*\.)?[^*/:]+)|\*)?(:(\d+|\*))?(/.*)?)", options);
  }();
  return *grammar;
}

std::optional<std::string_view> group(const re2::StringPiece& piece) {
  if (piece.data() == nullptr) return std::nullopt;
  return std::string_view(piece.data(), piece.size());
}

}  // namespace

PLMWhitelist::PLMWhitelist(const std::vector<std::string>& array) {
  for (const auto& entry : array) addWhiteListEntry(entry);
}

void PLMWhitelist::addWhiteListEntry(std::string_view entry) {
  if (!whitelist_) return;
  if (entry == "*") {
    logLine("Unlimited access to network resources");
    whitelist_.reset();
    permittedSchemes_.reset();
    permittedSchemesLowercased_.clear();
    return;
  }

  constexpr int kGroups = 9;
  std::array<re2::StringPiece, kGroups> groups;
  const re2::RE2& grammar = entryGrammar();
  // Every part of the grammar is optional, so a match at the start always exists; the entry is
  // a rule only when that match (with the grammar's own preferences) takes all of it.
  if (entry.empty() || !grammar.Match(entry, 0, entry.size(), re2::RE2::ANCHOR_START, groups.data(), kGroups) ||
      groups[0].size() != entry.size()) {
    logf("Whitelist entry ignored, it is not a valid rule: '{}'", entry);
    return;
  }
  const std::optional<std::string_view> scheme = group(groups[2]);
  std::optional<std::string_view> host = group(groups[3]);
  const std::optional<std::string_view> port = group(groups[7]);
  const std::optional<std::string_view> path = group(groups[8]);

  if ((scheme == "file" || scheme == "content") && !host) host = "*";

  if (!scheme) {
    whitelist_->emplace_back("http", host, port, path);
    whitelist_->emplace_back("https", host, port, path);
  } else {
    whitelist_->emplace_back(scheme, host, port, path);
  }

  if (permittedSchemes_) {
    if (scheme == "*") {
      permittedSchemes_.reset();
      permittedSchemesLowercased_.clear();
    } else if (scheme) {
      permittedSchemes_->emplace(*scheme);
      permittedSchemesLowercased_.insert(asciiLowercased(*scheme));
    }
  }
}

bool PLMWhitelist::schemeIsAllowed(std::string_view scheme) const {
  if (isDefaultScheme(scheme)) return true;
  if (!permittedSchemes_) return true;
  return permittedSchemesLowercased_.contains(asciiLowercased(scheme));
}

bool PLMWhitelist::URLIsAllowed(const Url& url, bool logFailure) const {
  if (!whitelist_) return true;

  const auto refuse = [&] {
    if (logFailure) logLine(errorStringForURL(url));
    return false;
  };

  const std::optional<std::string> scheme = url.schemeLowercased();
  if (!scheme || !schemeIsAllowed(*scheme)) return refuse();

  // Entries of the placeholder scheme stand for all four default schemes on any port. The URL
  // is re-written with the placeholder scheme (its host as written, its decoded path
  // re-encoded; no user information, port, query or fragment) and decided quietly. A URL
  // without a host, or one whose re-written text does not parse, is not admitted this way.
  if (isDefaultScheme(*scheme)) {
    if (const auto host = url.percentEncodedHost()) {
      const std::string text =
          std::string(kDefaultSchemePlaceholder) + "://" + *host + percentEncodePath(url.path());
      const auto placeholder = Url::parse(text);
      if (placeholder && URLIsAllowed(*placeholder, false)) return true;
    }
  }

  for (const auto& pattern : *whitelist_) {
    if (pattern.matches(url)) return true;
  }
  return refuse();
}

std::string PLMWhitelist::errorStringForURL(const Url& url) const {
  const std::string_view format = whitelistRejectionFormatString_;
  std::string text;
  text.reserve(format.size() + url.absoluteString().size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        text.append(url.absoluteString());
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        text.push_back('%');
        ++i;
        continue;
      }
    }
    text.push_back(format[i]);
  }
  return text;
}

}  // namespace pelmora
