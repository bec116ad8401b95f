#pragma once
// What a page writes to its console, and the errors nobody caught, in the host's log.
//
// The web view's console hook (kPageConsoleHookScript, run at the start of every top-level
// document) posts one JSON object per message to the script message handler
// kPageConsoleMessageHandlerName:
//   {"kind": "console" | "error" | "rejection" | "resource",
//    "level": "log" | "info" | "warn" | "error" | "debug",
//    "message": text, "source": script URL, "line": n, "column": n}
// (source, line and column when known). logPageConsoleMessage writes it as one record of the
// host's log, so the page's messages land where the host's own lines do, and a structured
// sink keeps the level and the place as fields.

#include "base/log.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

inline constexpr char kPageConsoleMessageHandlerName[] = "pelmoraConsole";

// The longest message text written; a longer one is cut and marked.
inline constexpr std::size_t kPageConsoleMessageLimit = 16 * 1024;

struct PageConsoleMessage {
  std::string kind = "console";
  std::string level = "log";
  std::string message;
  std::string source;
  long line = 0;
  long column = 0;
};

// The message of one posted JSON object; none when it is not an object with a string message.
// An unknown level reads as "log", an unknown kind as "console".
std::optional<PageConsoleMessage> parsePageConsoleMessage(std::string_view json);

// "page <level>: <message> (<source>:<line>:<column>)", the place left out when unknown; the
// message's later lines are indented by four spaces (carriage returns dropped).
std::string pageConsoleLine(const PageConsoleMessage& message);

// The log record: priority from the level (error 3, warn 4, log and info 6, debug 7) and the
// fields PELMORA_SOURCE=page, PELMORA_LEVEL, PELMORA_KIND, CODE_FILE, CODE_LINE, CODE_COLUMN.
void logPageConsoleMessage(const PageConsoleMessage& message);

// The page-side hook: wraps console.log/info/warn/error/debug (the originals still run) and
// listens for uncaught errors, unhandled rejections and resources that fail to load (a module
// script that does not load says only "error" otherwise).
extern const char kPageConsoleHookScript[];

}  // namespace pelmora
