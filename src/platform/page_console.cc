#include "platform/page_console.h"

#include "pelmora/json.h"

#include <set>

namespace pelmora {

namespace {

std::string stringField(const Json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

long numberField(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return 0;
  const double value = found->get<double>();
  return value > 0 && value < 1e9 ? static_cast<long>(value) : 0;
}

LogPriority priorityFor(const std::string& level) {
  if (level == "error") return LogPriority::Error;
  if (level == "warn") return LogPriority::Warning;
  if (level == "debug") return LogPriority::Debug;
  return LogPriority::Info;
}

}  // namespace

std::optional<PageConsoleMessage> parsePageConsoleMessage(std::string_view json) {
  Json object = Json::parse(json, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  auto text = object.find("message");
  if (text == object.end() || !text->is_string()) return std::nullopt;
  static const std::set<std::string> levels = {"log", "info", "warn", "error", "debug"};
  static const std::set<std::string> kinds = {"console", "error", "rejection", "resource"};
  PageConsoleMessage message;
  message.message = text->get<std::string>();
  if (message.message.size() > kPageConsoleMessageLimit) {
    message.message.resize(kPageConsoleMessageLimit);
    // Not in the middle of a UTF-8 sequence.
    while (!message.message.empty() && (static_cast<unsigned char>(message.message.back()) & 0xC0) == 0x80) {
      message.message.pop_back();
    }
    if (!message.message.empty() && static_cast<unsigned char>(message.message.back()) >= 0xC0) {
      message.message.pop_back();
    }
    message.message += " [cut]";
  }
  if (std::string level = stringField(object, "level"); levels.contains(level)) message.level = level;
  if (std::string kind = stringField(object, "kind"); kinds.contains(kind)) message.kind = kind;
  message.source = stringField(object, "source");
  message.line = numberField(object, "line");
  message.column = numberField(object, "column");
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
  return line;
}

void logPageConsoleMessage(const PageConsoleMessage& message) {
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
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level];
    if (typeof original !== 'function') continue;
    console[level] = function () {
      const entry = Object.assign({ kind: 'console', level: level,
                                    message: Array.prototype.map.call(arguments, describe).join(' ') }, caller());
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
           source: event.filename || '', line: event.lineno || 0, column: event.colno || 0 });
  }, true);
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    const stack = reason && typeof reason.stack === 'string' ? reason.stack.split('\n')[0] : '';
    const place = /@(.*):(\d+):(\d+)$/.exec(stack);
    post(Object.assign({ kind: 'rejection', level: 'error', message: 'Unhandled rejection: ' + describe(reason) },
                       place ? { source: place[1], line: Number(place[2]), column: Number(place[3]) } : {}));
  });
})();
)JS";

}  // namespace pelmora
