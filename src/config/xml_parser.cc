#include "config/xml_parser.h"

// The amplification limits are declared only for builds with DTD support, which is how
// expat is built everywhere we run.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

namespace pelmora {
namespace {

// Entity expansion may not grow the input more than this many times once the document has
// passed the activation threshold. Expat's defaults, set here so that they hold regardless of
// how the library was configured.
constexpr float kMaximumAmplification = 100.0f;
constexpr unsigned long long kAmplificationActivationBytes = 8ull * 1024 * 1024;

XML_Parser expatOf(void* handle) { return static_cast<XML_Parser>(handle); }

std::string errorText(XML_Parser expat) {
  const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(expat));
  return text != nullptr ? text : "parse error";
}

std::string exceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// Expat calls C functions; these forward to the parser, and no exception leaves them.
struct PLMXMLParser::Callbacks {
  static PLMXMLParser& self(void* userData) { return *static_cast<PLMXMLParser*>(userData); }

  static void startElement(void* userData, const XML_Char* name, const XML_Char** atts) {
    PLMXMLParser& parser = self(userData);
    if (!parser.abortReason_.empty() || parser.delegate_ == nullptr) return;
    try {
      std::map<std::string, std::string> attributes;
      for (const XML_Char** pair = atts; pair[0] != nullptr; pair += 2) {
        attributes.emplace(pair[0], pair[1]);
      }
      parser.delegate_->didStartElement(name, attributes);
    } catch (...) {
      parser.abortFromCallback("the element handler failed: " + exceptionText(std::current_exception()));
    }
  }

  static void endElement(void* userData, const XML_Char* name) {
    PLMXMLParser& parser = self(userData);
    if (!parser.abortReason_.empty() || parser.delegate_ == nullptr) return;
    try {
      parser.delegate_->didEndElement(name);
    } catch (...) {
      parser.abortFromCallback("the element handler failed: " + exceptionText(std::current_exception()));
    }
  }

  static void characterData(void* userData, const XML_Char* text, int length) {
    PLMXMLParser& parser = self(userData);
    if (!parser.abortReason_.empty() || parser.delegate_ == nullptr) return;
    try {
      parser.delegate_->foundCharacters(std::string(text, static_cast<std::size_t>(length)));
    } catch (...) {
      parser.abortFromCallback("the element handler failed: " + exceptionText(std::current_exception()));
    }
  }

  // An internal subset is where entities, parameter entities and attribute defaults would be
  // declared; none of them belongs in the files we read, so the document is refused.
  static void startDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*,
                           int hasInternalSubset) {
    if (hasInternalSubset) self(userData).abortFromCallback("DTD internal subsets are not allowed");
  }

  static void entityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                const XML_Char*, const XML_Char*, const XML_Char*) {
    self(userData).abortFromCallback("entity declarations are not allowed");
  }

  // Reached for references to entities that only an external DTD could declare; such a DTD
  // is never loaded, so the reference is refused rather than silently dropped.
  static void skippedEntity(void* userData, const XML_Char* entityName, int) {
    self(userData).abortFromCallback(std::string("reference to undeclared entity '") + entityName + "'");
  }

  // External entities are never fetched.
  static int externalEntityRef(XML_Parser parser, const XML_Char*, const XML_Char*, const XML_Char*,
                               const XML_Char*) {
    self(XML_GetUserData(parser)).abortFromCallback("external entities are not allowed");
    return XML_STATUS_ERROR;
  }
};

std::unique_ptr<PLMXMLParser> PLMXMLParser::create(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  // No namespace processing: names arrive as written.
  XML_Parser expat = XML_ParserCreate(nullptr);
  if (expat == nullptr) {
    std::fclose(file);
    return nullptr;
  }
  auto parser = std::unique_ptr<PLMXMLParser>(new PLMXMLParser(path, file, expat));

  XML_SetUserData(expat, parser.get());
  XML_SetElementHandler(expat, &Callbacks::startElement, &Callbacks::endElement);
  XML_SetCharacterDataHandler(expat, &Callbacks::characterData);
  XML_SetStartDoctypeDeclHandler(expat, &Callbacks::startDoctype);
  XML_SetEntityDeclHandler(expat, &Callbacks::entityDeclaration);
  XML_SetSkippedEntityHandler(expat, &Callbacks::skippedEntity);
  XML_SetExternalEntityRefHandler(expat, &Callbacks::externalEntityRef);
  XML_SetParamEntityParsing(expat, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(expat, kMaximumAmplification);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(expat, kAmplificationActivationBytes);
  return parser;
}

PLMXMLParser::PLMXMLParser(std::string path, std::FILE* file, void* expat)
    : path_(std::move(path)), file_(file), expat_(expat) {}

PLMXMLParser::~PLMXMLParser() {
  if (file_ != nullptr) std::fclose(file_);
  XML_ParserFree(expatOf(expat_));
}

void PLMXMLParser::abortFromCallback(const std::string& description) {
  if (!abortReason_.empty()) return;
  abortReason_ = description.empty() ? "parsing stopped" : description;
  // Inside a callback the position is the start of its event; once expat has returned, it is
  // wherever the parser stopped.
  XML_Parser expat = expatOf(expat_);
  abortLine_ = static_cast<long>(XML_GetCurrentLineNumber(expat));
  abortColumn_ = static_cast<long>(XML_GetCurrentColumnNumber(expat)) + 1;
  XML_StopParser(expat, XML_FALSE);
}

void PLMXMLParser::fail(long line, long column, const std::string& description) {
  failed_ = true;
  errorLine_ = line;
  errorColumn_ = column;
  errorDescription_ = description;
}

bool PLMXMLParser::parse() {
  if (parsed_) return !failed_;
  parsed_ = true;
  XML_Parser expat = expatOf(expat_);
  // Expat counts columns from 0; people and editors count from 1.
  auto position = [expat] {
    return std::pair<long, long>(static_cast<long>(XML_GetCurrentLineNumber(expat)),
                                 static_cast<long>(XML_GetCurrentColumnNumber(expat)) + 1);
  };

  // Expat scans a token that is still incomplete again from its start with every piece it is
  // given, so one long token fed in fixed pieces costs the square of its length. Each read is
  // twice the one before: the rescans add up to a few times the document's length, and the
  // first elements still arrive as soon as the first piece does.
  std::size_t chunkSize = kReadChunkSize;
  std::size_t total = 0;
  for (;;) {
    void* buffer = XML_GetBuffer(expat, static_cast<int>(chunkSize));
    if (buffer == nullptr) {
      auto [line, column] = position();
      fail(line, column, errorText(expat));
      break;
    }
    const std::size_t count = std::fread(buffer, 1, chunkSize, file_);
    if (count < chunkSize && std::ferror(file_)) {
      const int error = errno;
      auto [line, column] = position();
      fail(line, column, std::string("read error: ") + std::strerror(error));
      break;
    }
    total += count;
    if (total > kMaxDocumentBytes) {
      auto [line, column] = position();
      fail(line, column, "the document is larger than " + std::to_string(kMaxDocumentBytes) + " bytes");
      break;
    }
    const bool last = count < chunkSize && std::feof(file_);
    if (XML_ParseBuffer(expat, static_cast<int>(count), last ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
      if (!abortReason_.empty()) {
        fail(abortLine_, abortColumn_, abortReason_);
      } else {
        auto [line, column] = position();
        fail(line, column, errorText(expat));
      }
      break;
    }
    if (last) break;
    chunkSize = std::min(chunkSize * 2, kMaxDocumentBytes);
  }
  std::fclose(file_);
  file_ = nullptr;

  if (failed_ && delegate_ != nullptr) {
    try {
      delegate_->parseErrorOccurred(errorLine_, errorColumn_, errorDescription_);
    } catch (...) {
      // The read has failed already; a handler that throws while told so changes nothing.
    }
  }
  return !failed_;
}

}  // namespace pelmora
