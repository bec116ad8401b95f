#include "bridge/byte_references.h"

#include "base/log.h"

namespace pelmora {

namespace {

// The buffer number of a tagged reference, or none for any other value.
const Json* referencedNumber(const Json& argument) {
  if (!argument.is_object()) return nullptr;
  const auto type = argument.find("PLMType");
  if (type == argument.end() || !type->is_string() || type->get_ref<const std::string&>() != "ArrayBuffer") {
    return nullptr;
  }
  if (argument.contains("data")) return nullptr;  // the Base64 form
  const auto number = argument.find("buffer");
  return number == argument.end() ? nullptr : &*number;
}

std::optional<std::uint64_t> bufferNumber(const Json& number) {
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer() && number.get<std::int64_t>() >= 0) return number.get<std::uint64_t>();
  return std::nullopt;
}

template <typename Visit>
void forEachReference(Json& batch, Visit&& visit) {
  if (!batch.is_array()) return;
  for (Json& entry : batch) {
    if (!entry.is_array() || entry.size() != 4 || !entry[3].is_array()) continue;
    for (std::size_t index = 0; index < entry[3].size(); ++index) {
      Json& argument = entry[3][index];
      if (const Json* number = referencedNumber(argument)) visit(entry, index, argument, bufferNumber(*number));
    }
  }
}

}  // namespace

void resolveByteReferences(Json& batch, std::map<std::uint64_t, Bytes> buffers) {
  std::map<std::uint64_t, int> uses;
  forEachReference(batch, [&](Json&, std::size_t, Json&, std::optional<std::uint64_t> number) {
    if (number && buffers.contains(*number)) ++uses[*number];
  });
  forEachReference(batch, [&](Json& entry, std::size_t index, Json& argument, std::optional<std::uint64_t> number) {
    auto found = number ? buffers.find(*number) : buffers.end();
    if (found == buffers.end()) {
      const auto name = [&](std::size_t at) {
        return entry[at].is_string() ? entry[at].get_ref<const std::string&>().substr(0, 200) : std::string();
      };
      logf("ERROR: Argument {} of '{}.{}' names a byte buffer that did not come with the calls; left as it is.", index,
           name(1), name(2));
      return;
    }
    // The last use takes the bytes; earlier ones copy them.
    argument = --uses[*number] == 0 ? Json::binary(std::move(found->second)) : Json::binary(found->second);
  });
}

}  // namespace pelmora
