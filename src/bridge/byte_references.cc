/*
 * Replaces tagged references among command arguments with the bytes they name. Both overloads
 * collect pointers to the argument arrays of command-shaped entries and pass them to resolve with
 * the buffers. It goes over them twice: first to count the uses of each buffer, then to
 * substitute, so that a buffer can be moved at its last use.
 */
#include "bridge/byte_references.h"

#include "base/log.h"

namespace pelmora {

namespace {

// The buffer number of a tagged reference, or none for any other value.
const Json* referencedNumber(const Json& argument) {
  // Only the argument itself is examined; a reference nested deeper inside it is left alone.
  if (!argument.is_object()) return nullptr;
  const auto type = argument.find("PLMType");
  if (type == argument.end() || !type->is_string() || type->get_ref<const std::string&>() != "ArrayBuffer") {
    return nullptr;
  }
  if (argument.contains("data")) return nullptr;  // the Base64 form
  const auto number = argument.find("buffer");
  return number == argument.end() ? nullptr : &*number;
}

// Accepts a non-negative integer whether it is stored as signed or unsigned; negative, fractional
// and non-numeric values give none.
std::optional<std::uint64_t> bufferNumber(const Json& number) {
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer() && number.get<std::int64_t>() >= 0) return number.get<std::uint64_t>();
  return std::nullopt;
}

// The arguments of one well-formed entry, with the names a log line gives.
struct EntryArguments {
  // Points into the batch, so the batch must not be resized or moved until resolve returns.
  Json* arguments;
  std::string service;
  std::string action;
  bool* missing = nullptr;  // set when a named buffer did not come
};

// Limits a name from the batch to 200 bytes in the log; a name that is not a string becomes empty.
std::string nameExcerpt(const Json& name) {
  return name.is_string() ? name.get_ref<const std::string&>().substr(0, 200) : std::string();
}

void resolve(const std::vector<EntryArguments>& entries, std::map<std::uint64_t, Bytes> buffers) {
  // Counts must be complete across all entries before any substitution. If two commands name
  // buffer 7, its count is 2: the first substitution lowers it to 1 and copies, the second reaches
  // 0 and moves.
  std::map<std::uint64_t, int> uses;
  for (const EntryArguments& entry : entries) {
    for (const Json& argument : *entry.arguments) {
      if (const Json* number = referencedNumber(argument)) {
        if (auto found = bufferNumber(*number); found && buffers.contains(*found)) ++uses[*found];
      }
    }
  }
  for (const EntryArguments& entry : entries) {
    for (std::size_t index = 0; index < entry.arguments->size(); ++index) {
      Json& argument = (*entry.arguments)[index];
      const Json* referenced = referencedNumber(argument);
      if (!referenced) continue;
      const std::optional<std::uint64_t> number = bufferNumber(*referenced);
      auto found = number ? buffers.find(*number) : buffers.end();
      if (found == buffers.end()) {
        // The flag is set only for a valid number whose buffer is absent. A malformed number, or
        // an entry collected without a flag, is just logged.
        if (entry.missing && number) {
          *entry.missing = true;
          logf("ERROR: Argument {} of '{}.{}' names a byte buffer that did not come with the calls; the call is "
               "answered with an error.",
               index, entry.service, entry.action);
        } else {
          logf("ERROR: Argument {} of '{}.{}' names a byte buffer that did not come with the calls; left as it is.",
               index, entry.service, entry.action);
        }
        continue;
      }
      // The last use takes the bytes; earlier ones copy them.
      argument = --uses[*number] == 0 ? Json::binary(std::move(found->second)) : Json::binary(found->second);
    }
  }
}

}  // namespace

void resolveByteReferences(Json& batch, std::map<std::uint64_t, Bytes> buffers) {
  if (!batch.is_array()) return;
  std::vector<EntryArguments> entries;
  for (Json& entry : batch) {
    // Entries of any other shape stay untouched.
    if (!entry.is_array() || entry.size() != 4 || !entry[3].is_array()) continue;
    entries.push_back({&entry[3], nameExcerpt(entry[1]), nameExcerpt(entry[2])});
  }
  resolve(entries, std::move(buffers));
}

void resolveByteReferences(std::vector<BatchEntry>& batch, std::map<std::uint64_t, Bytes> buffers) {
  std::vector<EntryArguments> entries;
  for (BatchEntry& entry : batch) {
    if (!entry.isCommand || !entry.value.is_array()) continue;
    // Passing the flag's address lets resolve mark this entry when a named buffer is absent.
    entries.push_back({&entry.value, entry.className.value_or("").substr(0, 200), entry.methodName.value_or("").substr(0, 200),
                       &entry.missingByteBuffer});
  }
  resolve(entries, std::move(buffers));
}

}  // namespace pelmora
