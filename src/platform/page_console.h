#pragma once
// What a page writes to its console, and the errors nobody caught, in the host's log.
//
// The web view's console hook (kPageConsoleHookScript, run at the start of every top-level
// document) posts one JSON object per message to the script message handler
// kPageConsoleMessageHandlerName:
//   {"kind": "console" | "error" | "rejection" | "resource",
//    "level": "log" | "info" | "warn" | "error" | "debug",
//    "message": text, "source": script URL, "line": n, "column": n, "stack": text}
// (source, line, column and stack when known: an error's stack, as the web view writes it,
// one frame a line, "function@url:line:column"). logPageConsoleMessage writes it as one
// record of the host's log, so the page's messages land where the host's own lines do, and a
// structured sink keeps the level and the place as fields.
//
// Where a script of the app package ships a source map beside it (`<script>.map`, as
// `vite build --sourcemap` writes), the place and every frame of the stack name the position
// in the source it came from ("src/main.ts:10:13") instead of the bundle's.

#include "base/log.h"

#include <optional>
#include <string>
#include <string_view>

namespace pelmora {

inline constexpr char kPageConsoleMessageHandlerName[] = "pelmoraConsole";

// The longest message text written; a longer one is cut and marked.
inline constexpr std::size_t kPageConsoleMessageLimit = 16 * 1024;

// The most frames of a stack written; the rest are counted.
inline constexpr std::size_t kPageStackFrameLimit = 64;

struct PageConsoleMessage {
  std::string kind = "console";
  std::string level = "log";
  std::string message;
  std::string source;
  long line = 0;
  long column = 0;
  std::string stack;  // one frame a line; empty when none
};

// The folder whose scripts' source maps are read (the package's www/, absolute), and the
// folder source paths are shown relative to (the package). Empty: no maps are read.
// Process-wide; main thread.
void setPageSourceMapFolders(const std::string& webFolder, const std::string& packageFolder);

// The message with its place and stack mapped through the scripts' source maps, where the
// scripts are in the folder set above and have one.
PageConsoleMessage withSourcePositions(PageConsoleMessage message);

// The message of one posted JSON object; none when it is not an object with a string message.
// An unknown level reads as "log", an unknown kind as "console".
std::optional<PageConsoleMessage> parsePageConsoleMessage(std::string_view json);

// "page <level>: <message> (<source>:<line>:<column>)", the place left out when unknown, then
// the stack's frames, "at <function> (<place>)", one a line; the message's later lines are
// indented by four spaces (carriage returns dropped).
std::string pageConsoleLine(const PageConsoleMessage& message);

// The log record of the message withSourcePositions: priority from the level (error 3, warn
// 4, log and info 6, debug 7) and the fields PELMORA_SOURCE=page, PELMORA_LEVEL, PELMORA_KIND,
// CODE_FILE, CODE_LINE, CODE_COLUMN.
void logPageConsoleMessage(const PageConsoleMessage& message);

// The page-side hook: wraps console.log/info/warn/error/debug (the originals still run) and
// listens for uncaught errors, unhandled rejections and resources that fail to load (a module
// script that does not load says only "error" otherwise).
extern const char kPageConsoleHookScript[];

}  // namespace pelmora
