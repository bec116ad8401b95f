/*
 * Collects the app's own details from config.xml and checks URL schemes and application ids. The
 * reader is a parser delegate driven by element depth: a start tag decides which text is wanted,
 * character data gathers it, and the matching end tag stores it. The result is handed out only
 * after a complete, successful parse.
 */
#include "config/app_description.h"

#include "config/xml_parser.h"

namespace pelmora {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// White space is only remembered, then written as one space before the next visible character, so
// none appears at either end: " a \n b " becomes "a b".
std::string folded(const std::string& text) {
  std::string result;
  bool space = false;
  for (char c : text) {
    if (isSpace(c)) {
      space = !result.empty();
      continue;
    }
    if (space) result += ' ';
    space = false;
    result += c;
  }
  return result;
}

// Paragraphs are parted by a line holding only white space.
std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> result;
  std::string current;
  std::size_t start = 0;
  // The bound includes text.size(), so text ending in a newline gets a last, empty line. "a\n\nb"
  // gives the lines "a", "" and "b": the empty one closes paragraph "a", and "b" is added after
  // the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (folded(line).empty()) {
      if (!folded(current).empty()) result.push_back(folded(current));
      current.clear();
    } else {
      current += line + '\n';
    }
    start = end + 1;
  }
  if (!folded(current).empty()) result.push_back(folded(current));
  return result;
}

// depth_ counts the open elements, the root being 1. reading_ names the child of the root whose
// text is being gathered, and None means that character data is dropped.
class DescriptionReader final : public PLMXMLParserDelegate {
 public:
  void didStartElement(const std::string& elementName, const std::map<std::string, std::string>& attributes) override {
    ++depth_;
    auto attribute = [&](const char* key) {
      auto it = attributes.find(key);
      return it == attributes.end() ? std::string() : it->second;
    };
    // The root's name is not checked: id and version come from whatever element is outermost.
    if (depth_ == 1) {
      description_.id = attribute("id");
      description_.version = attribute("version");
      return;
    }
    // A platform without a name counts as another platform, because the missing attribute reads as
    // "" and differs from "linux".
    if (depth_ == 2 && elementName == "platform") otherPlatform_ = attribute("name") != "linux";
    const bool inWidget = depth_ == 2;
    // Uses the platformOpen_ set by an earlier depth-2 start tag. The icon must be a direct child
    // of the platform; one nested deeper is at depth 4 and is ignored.
    const bool inLinuxPlatform = depth_ == 3 && platformOpen_ && !otherPlatform_;
    if (depth_ == 2) platformOpen_ = elementName == "platform";
    if (elementName == "icon" && (inWidget || inLinuxPlatform)) {
      if (auto src = attribute("src"); !src.empty()) description_.icons.push_back(src);
    }
    // Leaves before text_ is cleared, so an element nested in <name> keeps the text before it: "My
    // <b>x</b> App" is read as "My App".
    if (!inWidget) return;
    if (elementName == "url-scheme") {
      if (auto name = attribute("name"); !name.empty()) description_.urlSchemes.push_back(name);
    } else if (elementName == "author" && !description_.author) {
      // Having a value marks the author as seen, so a later <author> is ignored even if this one
      // is empty. The name follows at the end tag.
      description_.author = AppAuthor{"", attribute("email"), attribute("href")};
      reading_ = Text::Author;
    } else if ((elementName == "name" && !seenName_) || (elementName == "description" && !seenDescription_) ||
               (elementName == "license" && !seenLicense_)) {
      reading_ = elementName == "name" ? Text::Name : elementName == "description" ? Text::Description : Text::License;
    }
    text_.clear();
  }

  void didEndElement(const std::string&) override {
    // depth_ still includes the element being closed, so 2 means the end of the child that set
    // reading_, not of something inside it.
    if (depth_ == 2 && reading_ != Text::None) {
      switch (reading_) {
        case Text::Name:
          // Set even when the text turns out empty: an empty first <name> leaves the name unset,
          // and a second one does not replace it.
          seenName_ = true;
          if (auto name = folded(text_); !name.empty()) description_.name = name;
          break;
        case Text::Description:
          seenDescription_ = true;
          description_.description = paragraphs(text_);
          break;
        case Text::License:
          seenLicense_ = true;
          if (auto license = folded(text_); !license.empty()) description_.license = license;
          break;
        case Text::Author:
          description_.author->name = folded(text_);
          break;
        case Text::None:
          break;
      }
      reading_ = Text::None;
    }
    if (depth_ == 2) platformOpen_ = false;
    --depth_;
  }

  void foundCharacters(const std::string& characters) override {
    // Only the element's own text: an element inside it adds nothing.
    if (reading_ != Text::None && depth_ == 2) text_ += characters;
  }

  const AppDescription& description() const { return description_; }

 private:
  enum class Text { None, Name, Description, License, Author };
  int depth_ = 0;
  Text reading_ = Text::None;
  bool seenName_ = false;
  bool seenDescription_ = false;
  bool seenLicense_ = false;
  bool platformOpen_ = false;
  bool otherPlatform_ = false;
  std::string text_;
  AppDescription description_;
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<AppDescription> readAppDescription(const std::string& configPath) {
  auto parser = PLMXMLParser::create(configPath);
  if (!parser) return std::nullopt;
  DescriptionReader reader;
  parser->setDelegate(&reader);
  // A parse error discards everything read before it, so callers get no half-filled description.
  if (!parser->parse()) return std::nullopt;
  return reader.description();
}

bool isValidUrlScheme(const std::string& scheme) {
  if (scheme.empty() || !isLetter(scheme[0])) return false;
  for (char c : scheme) {
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool isValidApplicationId(const std::string& id) {
  if (id.empty() || id.size() > 255) return false;
  int elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // After a trailing dot, start equals id.size() and substr gives "", so "org.example." fails as
    // having an empty element. "org.example.notes" counts three elements and passes; "notes"
    // counts one and fails the final test.
    const std::string element = id.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (element.empty() || isDigit(element[0])) return false;
    for (char c : element) {
      if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-') return false;
    }
    ++elements;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

}  // namespace pelmora
