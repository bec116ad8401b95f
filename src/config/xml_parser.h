#pragma once
// An event-driven XML reader over expat. It streams a file in fixed-size chunks, so a file of
// any size is read with constant memory, and delivers the events synchronously, on the
// calling thread, to one handler.
//
// Events a handler receives, in document order:
//   - the start of each element, with its name and attribute map;
//   - the end of each element, with its name;
//   - character data between them, in one or more pieces (foundCharacters);
//   - at most one parse error, after which nothing more is delivered.
//
// Names are exact and case-sensitive. Namespaces are not processed: an element or attribute
// written as "ns:name" is reported as "ns:name" (the qualified name as written), and xmlns
// declarations arrive as ordinary attributes.
//
// The reader is hardened for files it did not write: it never loads external entities or an
// external DTD, and it refuses entity declarations of any kind (an error at the declaration),
// so neither an entity-expansion bomb nor an external reference can take effect. Expat's own
// amplification limit stays on as a second line of defence.

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace pelmora {

class PLMXMLParser;

// The element handler a parser delivers its events to. Every event does nothing by default.
class PLMXMLParserDelegate {
 public:
  virtual ~PLMXMLParserDelegate() = default;

  virtual void didStartElement(const std::string& elementName, const std::map<std::string, std::string>& attributes) {}
  virtual void didEndElement(const std::string& elementName) {}
  // A piece of the character data of the element open now; one text may come in several pieces.
  virtual void foundCharacters(const std::string& characters) {}
  // `line` and `column` are 1-based; `column` counts characters on that line.
  virtual void parseErrorOccurred(long line, long column, const std::string& description) {}
};

class PLMXMLParser {
 public:
  // Bytes read from the file in the first step; each later step reads twice as many.
  static constexpr std::size_t kReadChunkSize = 64 * 1024;
  // The largest document read; a longer one fails to parse.
  static constexpr std::size_t kMaxDocumentBytes = 8 * 1024 * 1024;

  // A parser over the file at `path`; null when the file cannot be opened for reading or
  // the XML parser cannot be created. Opening does not read the file.
  static std::unique_ptr<PLMXMLParser> create(const std::string& path);
  ~PLMXMLParser();

  PLMXMLParser(const PLMXMLParser&) = delete;
  PLMXMLParser& operator=(const PLMXMLParser&) = delete;

  // The handler of the next `parse`; not owned, must outlive it. None: events are dropped.
  void setDelegate(PLMXMLParserDelegate* delegate) { delegate_ = delegate; }
  PLMXMLParserDelegate* delegate() const { return delegate_; }

  // Reads the whole file, delivering events to the handler, and returns true when the
  // document was well-formed and nothing went wrong. On failure the handler has received
  // parseErrorOccurred and the error accessors below describe it. A parser reads its file
  // once: a second call returns the first call's outcome without delivering anything.
  //
  // A handler that throws ends the read as a failure; the exception does not propagate.
  bool parse();

  bool failed() const { return failed_; }
  // Position (1-based) and text of the error; 0 and empty while there is none.
  long errorLine() const { return errorLine_; }
  long errorColumn() const { return errorColumn_; }
  const std::string& errorDescription() const { return errorDescription_; }

  const std::string& path() const { return path_; }

 private:
  struct Callbacks;

  PLMXMLParser(std::string path, std::FILE* file, void* expat);
  // Stops expat from inside a callback and records why; the first reason wins.
  void abortFromCallback(const std::string& description);
  void fail(long line, long column, const std::string& description);

  std::string path_;
  std::FILE* file_;
  void* expat_;  // XML_Parser
  PLMXMLParserDelegate* delegate_ = nullptr;
  bool parsed_ = false;
  bool failed_ = false;
  std::string abortReason_;  // set by a callback that stopped the parser
  long abortLine_ = 0;       // where the event that stopped it starts
  long abortColumn_ = 0;
  long errorLine_ = 0;
  long errorColumn_ = 0;
  std::string errorDescription_;
};

}  // namespace pelmora
