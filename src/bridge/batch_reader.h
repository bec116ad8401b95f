#pragma once
// A fast reader of the JSON text of command batches. simdjson checks the whole text and
// indexes it; the values are then built from that index. A batch's entries come out already
// split into their elements, so an entry costs no array and its names no strings of their own
// beyond the ones the command keeps.
//
// The reader gives either exactly the values nlohmann's parser gives for the same text (the
// same types, numbers, strings and, for duplicate keys, the last value) or nothing: it
// declines every text it does not read the same way, and the caller then asks the parser,
// whose answer (value or error) stands. Declined: every invalid text, and valid texts with a
// byte order mark, an integer beyond 64 bits (the parser reads it as a double), "-0" (the
// parser's signed zero) or nesting beyond simdjson's own limit (1024 levels).
//
// Thread-safe: each thread reads with a simdjson parser of its own.

#include "pelmora/json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

// One entry of a batch.
struct BatchEntry {
  // Whether the entry has the shape of a command: an array of four elements whose last is an
  // array (the arguments).
  bool isCommand = false;
  // For a command, its elements as PLMInvokedUrlCommand::commandFromJson reads them: an
  // identifier or name that is not a string is absent.
  std::optional<std::string> callbackId;
  std::optional<std::string> className;
  std::optional<std::string> methodName;
  // A command's arguments; any other entry as it is.
  Json value;
  // A byte argument names a buffer that did not come with the batch (bridge/byte_references.h).
  bool missingByteBuffer = false;
};

// Splits a parsed entry, moving its elements out.
BatchEntry batchEntryFromJson(Json&& entry);

struct JsonReading {
  enum class Outcome {
    Read,      // the text's value is read
    TooDeep,   // valid JSON whose arrays and objects nest deeper than the limit
    Declined,  // not read: ask nlohmann's parser
  };
  Outcome outcome = Outcome::Declined;
  // Read: the value (readJson), or the value when it is not an array (readCommandBatch).
  Json value;
  // readCommandBatch, Read: whether the value is an array, and then its entries.
  bool isArray = false;
  std::vector<BatchEntry> entries;
};

// Reads `text`, a JSON text whose arrays and objects nest at most `maxDepth` levels (the
// outermost array is level 1).
JsonReading readJson(std::string_view text, std::size_t maxDepth);

// Reads a batch's text as readJson does; an array comes out as its entries.
JsonReading readCommandBatch(std::string_view text, std::size_t maxDepth);

}  // namespace pelmora
