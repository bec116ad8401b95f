#include "config/app_name.h"

#include "config/xml_parser.h"

namespace pelmora {

namespace {

class NameReader final : public PLMXMLParserDelegate {
 public:
  void didStartElement(const std::string& elementName, const std::map<std::string, std::string>&) override {
    ++depth_;
    if (depth_ == 2 && elementName == "name" && !found_) inName_ = true;
  }
  void didEndElement(const std::string&) override {
    if (inName_ && depth_ == 2) {
      inName_ = false;
      found_ = true;
    }
    --depth_;
  }
  void foundCharacters(const std::string& characters) override {
    // Only the name's own text: an element inside <name> adds nothing.
    if (inName_ && depth_ == 2) text_ += characters;
  }

  std::optional<std::string> name() const {
    std::string folded;
    bool space = false;
    for (char c : text_) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        space = !folded.empty();
        continue;
      }
      if (space) folded += ' ';
      space = false;
      folded += c;
    }
    if (folded.empty()) return std::nullopt;
    return folded;
  }

 private:
  int depth_ = 0;
  bool inName_ = false;
  bool found_ = false;
  std::string text_;
};

}  // namespace

std::optional<std::string> readAppDisplayName(const std::string& configPath) {
  auto parser = PLMXMLParser::create(configPath);
  if (!parser) return std::nullopt;
  NameReader reader;
  parser->setDelegate(&reader);
  if (!parser->parse()) return std::nullopt;
  return reader.name();
}

}  // namespace pelmora
