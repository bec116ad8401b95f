/*
 * Turns the JSON that a page's console hook posts into log records, with places moved to the
 * original sources where a source map allows. parsePageConsoleMessage checks and bounds the input;
 * logPageConsoleMessage then maps the places through withSourcePositions, builds the text with
 * pageConsoleLine and logs the record. The stack stays one string between these steps, so
 * stackFrames splits it once for mapping and again for formatting. The folders and the cache of
 * parsed maps are process-wide statics without a lock, and nothing is mapped until
 * setPageSourceMapFolders has named a web folder.
 */
#include "platform/page_console.h"

#include "pelmora/json.h"
#include "pelmora/url.h"
#include "platform/source_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace pelmora {

namespace {

// Cuts `text` to at most `limit` bytes, not inside a UTF-8 sequence, and marks the cut.
void cutText(std::string& text, std::size_t limit) {
  // The limit counts the text before the mark, so a cut text can end up to six bytes longer than
  // `limit`.
  if (text.size() <= limit) return;
  text.resize(limit);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // The loop has removed the trailing continuation bytes; their lead byte goes too, or the text
  // would end in a sequence without its rest. A last character outside ASCII is dropped this way
  // even if it fitted whole.
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  text += " [cut]";
}

// A missing member and one of another type both read as "", so a malformed optional field does not
// reject the message.
std::string stringField(const Json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Zero stands for unknown. Negative, huge and non-numeric values become 0, and testing the range
// before the cast keeps the result within a 32-bit long; 12.7 becomes 12.
long numberField(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return 0;
  const double value = found->get<double>();
  return value > 0 && value < 1e9 ? static_cast<long>(value) : 0;
}

// "log" and "info" share the last return.
LogPriority priorityFor(const std::string& level) {
  if (level == "error") return LogPriority::Error;
  if (level == "warn") return LogPriority::Warning;
  if (level == "debug") return LogPriority::Debug;
  return LogPriority::Info;
}

}  // namespace

std::optional<PageConsoleMessage> parsePageConsoleMessage(std::string_view json) {
  // The third argument turns parse exceptions off: bad JSON gives a discarded value, which is no
  // object and so fails the next test.
  Json object = Json::parse(json, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto text = object.find("message");
  if (text == object.end() || !text->is_string()) return std::nullopt;
  static const std::set<std::string> levels = {"log", "info", "warn", "error", "debug"};
  static const std::set<std::string> kinds = {"console", "error", "rejection", "resource"};
  PageConsoleMessage message;
  message.message = text->get<std::string>();
  cutText(message.message, kPageConsoleMessageLimit);
  // Level and kind are later written as log fields, so only the listed words replace the defaults.
  if (std::string level = stringField(object, "level"); levels.contains(level)) message.level = level;
  if (std::string kind = stringField(object, "kind"); kinds.contains(kind)) message.kind = kind;
  message.source = stringField(object, "source");
  message.line = numberField(object, "line");
  message.column = numberField(object, "column");
  message.stack = stringField(object, "stack");
  // The mark also protects the last frame: "a.js:3:1 [cut]" no longer ends in digits, so
  // parseFrame does not take a shortened number for a column.
  cutText(message.stack, kPageConsoleMessageLimit);
  return message;
}

namespace {

// One frame of a stack as the web view writes it: "function@url:line:column", or without the
// function, or a frame without a place ("[native code]").
struct StackFrame {
  std::string function;
  std::string source;
  long line = 0;
  long column = 0;
};

// "...:<digits>" at the end of `text`: the number, and `text` without it.
bool takeNumberSuffix(std::string& text, long& number) {
  const std::size_t colon = text.rfind(':');
  // The difference includes the colon, so at most nine digits pass and std::stol stays within even
  // a 32-bit long. `text` and `number` change only on success.
  if (colon == std::string::npos || colon + 1 == text.size() || text.size() - colon > 10) return false;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  number = std::stol(text.substr(colon + 1));
  text.resize(colon);
  return true;
}

StackFrame parseFrame(const std::string& text) {
  StackFrame frame;
  std::string place = text;
  // The function's name ends at the '@' before the place ("fn@file:///..."); a place has a scheme.
  if (const std::size_t at = text.find('@'); at != std::string::npos && text.find("://", at) != std::string::npos) {
    frame.function = text.substr(0, at);
    place = text.substr(at + 1);
  }
  // A copy, because with a single number at the end the first call shortens it before the second
  // fails, and `place` is then still needed whole.
  std::string rest = place;
  long column = 0;
  long line = 0;
  if (takeNumberSuffix(rest, column) && takeNumberSuffix(rest, line)) {
    frame.source = rest;
    frame.line = line;
    frame.column = column;
  } else if (frame.function.empty()) {
    // A frame already rewritten as "fn (src/main.ts:10:13)" also lands here on its second parse:
    // the closing bracket stops the number match, and frameText gives the text back unchanged.
    frame.function = text;  // "[native code]", "global code"
  } else {
    frame.source = place;
  }
  return frame;
}

struct SourceMapFolders {
  std::string web;      // normalised, no trailing '/'
  std::string package;
};

// Handed out by reference so that setPageSourceMapFolders can replace the value in place.
SourceMapFolders& sourceMapFolders() {
  static SourceMapFolders folders;
  return folders;
}

// The maps read lately, by the map file's path, with what identified the file then.
struct CachedMap {
  std::string path;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::shared_ptr<const SourceMap> map;  // null: the file is no usable map
};
// Entries stand newest first by when they were read. A hit does not move an entry, so the ninth
// map pushes out the one read longest ago, however often it was used.
constexpr std::size_t kCachedMaps = 8;

std::deque<CachedMap>& cachedMaps() {
  static std::deque<CachedMap> maps;
  return maps;
}

// The path of a file URL that lies inside `folder`, percent-decoded and normalised; "" otherwise.
std::string scriptPathInside(const std::string& urlText, const std::string& folder) {
  if (folder.empty()) return {};
  const std::optional<Url> url = Url::parse(urlText);
  if (!url || !url->isFileURL()) return {};
  if (auto host = url->host(); host && !host->empty() && *host != "localhost") return {};
  // Decoding comes before normalising, so that an encoded ".." is resolved before the folder test.
  // A NUL is refused because the C string given to open would end at it.
  const std::optional<std::string> decoded = percentDecode(url->percentEncodedPath());
  if (!decoded || decoded->find('\0') != std::string::npos) return {};
  const std::string path = std::filesystem::path(*decoded).lexically_normal().string();
  // With the folder "/app/www", the path "/app/www2/a.js" shares the prefix but has '2' where the
  // '/' must stand. The folder itself is too short to pass.
  if (path.size() <= folder.size() + 1 || !path.starts_with(folder) || path[folder.size()] != '/') return {};
  return path;
}

// The source map beside the script at `scriptPath` (its path with ".map" added), read from one
// descriptor: a regular file, no link, at most SourceMap::kMaxTextBytes.
std::shared_ptr<const SourceMap> sourceMapFor(const std::string& scriptPath) {
  const std::string mapPath = scriptPath + ".map";
  // O_NONBLOCK keeps the open of a FIFO from hanging before fstat can refuse it; O_NOFOLLOW
  // concerns only the last path component. Size check and reads use this one descriptor, so they
  // see the same file even if the path is replaced meanwhile.
  const int fd = ::open(mapPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  // Closes the descriptor on every return below, cache hits included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  // Nanoseconds, so that a rebuild within the same second that leaves the size equal can still be
  // noticed.
  const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  auto& cache = cachedMaps();
  for (const CachedMap& cached : cache) {
    // A null map is a hit as well: a file that is too large or does not parse is not read again
    // until its size or time changes.
    if (cached.path == mapPath && cached.size == info.st_size && cached.modified == modified) return cached.map;
  }
  std::shared_ptr<const SourceMap> map;
  if (static_cast<std::uint64_t>(info.st_size) <= SourceMap::kMaxTextBytes) {
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      // An interrupted read is tried again. Another error or an early end keeps the bytes so far
      // and leaves it to the parser to accept or refuse them.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    text.resize(done);
    if (auto parsed = SourceMap::parse(text)) map = std::make_shared<const SourceMap>(std::move(*parsed));
  }
  // An entry with this path is out of date, since a current one would have returned above.
  // Removing it keeps one entry for each path.
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->path == mapPath) {
      cache.erase(it);
      break;
    }
  }
  cache.push_front(CachedMap{mapPath, info.st_size, modified, map});
  if (cache.size() > kCachedMaps) cache.pop_back();
  return map;
}

// How a source the map names is shown: relative to the package when it lies in it (resolved
// against the map's folder), else as the map names it.
std::string shownSource(const std::string& source, const std::string& scriptPath) {
  // A name with a scheme is no file path, and joining it to the script's folder would garble it.
  if (source.find("://") != std::string::npos || source.empty()) return source;
  const std::string& package = sourceMapFolders().package;
  // For the script "/app/www/assets/a.js" and the package "/app", "../../src/main.ts" resolves to
  // "/app/src/main.ts" and is shown as "src/main.ts".
  const std::filesystem::path resolved =
      source.front() == '/' ? std::filesystem::path(source).lexically_normal()
                            : (std::filesystem::path(scriptPath).parent_path() / source).lexically_normal();
  const std::string text = resolved.string();
  if (!package.empty() && text.size() > package.size() + 1 && text.starts_with(package) && text[package.size()] == '/') {
    return text.substr(package.size() + 1);
  }
  return source;
}

// Maps one place; false when it stays as it is.
bool mapPlace(std::string& source, long& line, long& column) {
  // Every failing test returns before the first assignment, so after false the three arguments are
  // as they came. Both line and column are needed for a lookup; 0 in either means the place is
  // unknown.
  const std::string scriptPath = scriptPathInside(source, sourceMapFolders().web);
  if (scriptPath.empty() || line <= 0 || column <= 0) return false;
  std::shared_ptr<const SourceMap> map = sourceMapFor(scriptPath);
  if (!map) return false;
  std::optional<SourcePosition> position = map->lookup(line, column);
  if (!position) return false;
  source = shownSource(position->source, scriptPath);
  line = position->line;
  column = position->column;
  return true;
}

// Blank lines give no frame. A trailing '\r' is removed first, as it would hide the closing digits
// from parseFrame.
std::vector<StackFrame> stackFrames(const std::string& stack) {
  std::vector<StackFrame> frames;
  std::size_t start = 0;
  while (start < stack.size()) {
    std::size_t end = stack.find('\n', start);
    if (end == std::string::npos) end = stack.size();
    std::string text = stack.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty()) frames.push_back(parseFrame(text));
    start = end + 1;
  }
  return frames;
}

std::string frameText(const StackFrame& frame) {
  if (frame.source.empty()) return frame.function;
  std::string place = frame.source;
  if (frame.line > 0) place += fmt::format(":{}", frame.line);
  if (frame.line > 0 && frame.column > 0) place += fmt::format(":{}", frame.column);
  return frame.function.empty() ? place : frame.function + " (" + place + ")";
}

}  // namespace

void setPageSourceMapFolders(const std::string& webFolder, const std::string& packageFolder) {
  // scriptPathInside and shownSource expect a '/' right after the folder, so "/app/www/" is stored
  // as "/app/www". An empty folder stays empty, which for the web folder switches mapping off.
  auto normalised = [](const std::string& folder) {
    if (folder.empty()) return std::string();
    std::string text = std::filesystem::path(folder).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  // Both folders change together, and maps read under the earlier ones are dropped with the cache.
  sourceMapFolders() = SourceMapFolders{normalised(webFolder), normalised(packageFolder)};
  cachedMaps().clear();
}

PageConsoleMessage withSourcePositions(PageConsoleMessage message) {
  if (sourceMapFolders().web.empty()) return message;
  // The result is ignored on purpose: a place that cannot be mapped stays as the page reported it.
  if (!message.source.empty()) mapPlace(message.source, message.line, message.column);
  if (message.stack.empty()) return message;
  std::string mapped;
  // The stack is rewritten even if no frame could be mapped: "fn@url:3:12" becomes "fn
  // (url:3:12)". pageConsoleLine takes either form, so it also works on a message that skipped
  // this step.
  for (StackFrame& frame : stackFrames(message.stack)) {
    if (!frame.source.empty()) mapPlace(frame.source, frame.line, frame.column);
    if (!mapped.empty()) mapped += '\n';
    mapped += frameText(frame);
  }
  message.stack = std::move(mapped);
  return message;
}

std::string pageConsoleLine(const PageConsoleMessage& message) {
  // A page's text never starts a line of its own in the log: a message of several lines (a
  // stack) goes on indented, so no page can write a line that reads as the host's.
  std::string text;
  for (char c : message.message) {
    if (c == '\r') continue;
    text += c;
    if (c == '\n') text += "    ";
  }
  std::string line = fmt::format("page {}: {}", message.level, text);
  if (!message.source.empty()) {
    line += " (" + message.source;
    if (message.line > 0) line += fmt::format(":{}", message.line);
    if (message.line > 0 && message.column > 0) line += fmt::format(":{}", message.column);
    line += ")";
  }
  const std::vector<StackFrame> frames = stackFrames(message.stack);
  // The whole stack is split although only the first frames are written, because the rest are
  // counted: 70 frames give 64 lines and "... 6 more frames".
  for (std::size_t i = 0; i < frames.size() && i < kPageStackFrameLimit; ++i) {
    std::string frame = frameText(frames[i]);
    // stackFrames strips a '\r' only at the end of a line; one in the middle could make a terminal
    // write over the start of the line.
    for (char& c : frame) {
      if (c == '\r') c = ' ';
    }
    line += "\n    at " + frame;
  }
  if (frames.size() > kPageStackFrameLimit) {
    line += fmt::format("\n    ... {} more frames", frames.size() - kPageStackFrameLimit);
  }
  return line;
}

void logPageConsoleMessage(const PageConsoleMessage& original) {
  // Text and fields are both built from the mapped copy, so they name the same place.
  const PageConsoleMessage message = withSourcePositions(original);
  const std::string line = pageConsoleLine(message);
  LogRecord record{line, priorityFor(message.level), {}};
  record.fields = {{"PELMORA_SOURCE", "page"}, {"PELMORA_LEVEL", message.level}, {"PELMORA_KIND", message.kind}};
  if (!message.source.empty()) record.fields.emplace_back("CODE_FILE", message.source);
  if (message.line > 0) record.fields.emplace_back("CODE_LINE", std::to_string(message.line));
  if (message.column > 0) record.fields.emplace_back("CODE_COLUMN", std::to_string(message.column));
  logRecord(record);
}

// Kept small and self-contained: it runs before any of the page's scripts, in every top-level
// document, and must never throw into the page.
const char kPageConsoleHookScript[] = R"JS((function () {
  'use strict';
  if (window.__pelmoraConsoleHook) return;
  Object.defineProperty(window, '__pelmoraConsoleHook', { value: true });
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.pelmoraConsole;
  if (!handler) return;
  const post = (entry) => { try { handler.postMessage(entry); } catch (_) { /* the host has gone */ } };
  const describe = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return (value.name || 'Error') + ': ' + value.message;
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (_) {
      try { return String(value); } catch (__) { return '[value]'; }
    }
  };
  // The caller's place, from a stack line such as "fn@file:///app/www/js/main.js:3:12".
  const caller = () => {
    const lines = String(new Error().stack || '').split('\n');
    const match = /@(.*):(\d+):(\d+)$/.exec(lines[2] || '') || /^(.*):(\d+):(\d+)$/.exec(lines[2] || '');
    return match ? { source: match[1], line: Number(match[2]), column: Number(match[3]) } : {};
  };
  const stackOf = (value) => {
    try {
      return value instanceof Error && typeof value.stack === 'string' ? value.stack : '';
    } catch (_) {
      return '';
    }
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    if (typeof original !== 'function') continue;
    console[level] = function () {
      const entry = Object.assign({ kind: 'console', level: level,
                                    message: Array.prototype.map.call(arguments, describe).join(' ') }, caller());
      // An error logged as an error or a warning carries its stack.
      if (level === 'error' || level === 'warn') {
        const error = Array.prototype.find.call(arguments, (value) => value instanceof Error);
        if (error) entry.stack = stackOf(error);
      }
      post(entry);
      return original.apply(this, arguments);
    };
  }
  window.addEventListener('error', (event) => {
    const target = event.target;
    if (target && target !== window && target.nodeType === 1) {
      const url = target.src || target.href || '';
      post({ kind: 'resource', level: 'error',
             message: 'Failed to load <' + String(target.tagName).toLowerCase() + '> ' + url, source: url });
      return;
    }
    const text = event.error !== undefined && event.error !== null ? describe(event.error) : (event.message || 'error');
    post({ kind: 'error', level: 'error', message: 'Uncaught ' + text,
           source: event.filename || '', line: event.lineno || 0, column: event.colno || 0,
           stack: stackOf(event.error) });
  }, true);
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    const stack = reason && typeof reason.stack === 'string' ? reason.stack.split('\n')[0] : '';
    const place = /@(.*):(\d+):(\d+)$/.exec(stack);
    post(Object.assign({ kind: 'rejection', level: 'error', message: 'Unhandled rejection: ' + describe(reason),
                         stack: stackOf(reason) },
                       place ? { source: place[1], line: Number(place[2]), column: Number(place[3]) } : {}));
  });
})();
)JS";

}  // namespace pelmora
