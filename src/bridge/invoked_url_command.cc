/*
 * Turns one entry of a page's batch into a command whose fields tolerate malformed input. The
 * factory moves the strings and argument list out of the entry, and the constructor then replaces
 * tagged Base64 maps with real byte buffers. Argument lists that hold bytes end up in a shared
 * immutable list, others stay in the command itself.
 */
#include "pelmora/invoked_url_command.h"

#include "pelmora/base64.h"
#include "base/log.h"

#include <algorithm>
#include <utility>

namespace pelmora {

namespace {
std::optional<std::string> takeString(Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::move(value.get_ref<std::string&>());
}
}  // namespace

// An entry that is no array, or is too short, yields `none` for the absent elements instead of
// failing: ["cb1", "File"] gives a callback id and class, no method and an empty argument list.
PLMInvokedUrlCommand PLMInvokedUrlCommand::commandFromJson(Json&& entry) {
  Json none;
  auto element = [&](std::size_t index) -> Json& {
    return entry.is_array() && index < entry.size() ? entry[index] : none;
  };
  Json& arguments = element(3);
  return PLMInvokedUrlCommand(arguments.is_array() ? std::move(arguments) : Json::array(), takeString(element(0)),
                              takeString(element(1)), takeString(element(2)));
}

PLMInvokedUrlCommand::PLMInvokedUrlCommand(Json arguments, std::optional<std::string> callbackId,
                                           std::optional<std::string> className,
                                           std::optional<std::string> methodName)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(arguments.is_array() ? std::move(arguments) : Json::array()) {
  // Runs after the initialisers because its log line reads className_ and methodName_.
  massageArguments(arguments_);
  const bool holdsBytes =
      std::any_of(arguments_.begin(), arguments_.end(), [](const Json& argument) { return argument.is_binary(); });
  // Moved rather than copied, so the buffers exist once; arguments_ is left an empty array.
  if (holdsBytes) sharedArguments_ = std::make_shared<const Json>(std::exchange(arguments_, Json::array()));
}

std::shared_ptr<const Json> PLMInvokedUrlCommand::sharedArguments() const {
  return sharedArguments_ ? sharedArguments_ : std::make_shared<const Json>(arguments_);
}

// Looks only at top-level arguments; a tagged map nested deeper stays a map.
void PLMInvokedUrlCommand::massageArguments(Json& arguments) const {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    Json& argument = arguments[index];
    if (!argument.is_object()) continue;
    auto type = argument.find("PLMType");
    if (type == argument.end() || !type->is_string() || type->get_ref<const std::string&>() != "ArrayBuffer") continue;
    auto data = argument.find("data");
    if (data == argument.end()) continue;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (data->is_string()) bytes = base64Decode(data->get_ref<const std::string&>());
    if (!bytes) {
      // Left as the tagged map, so an action that expects bytes rejects it as the wrong type.
      logf("ERROR: Argument {} of '{}.{}' is tagged ArrayBuffer but its data is not valid Base64; left as it is.",
           index, className_.value_or("").substr(0, 200), methodName_.value_or("").substr(0, 200));
      continue;
    }
    argument = Json::binary(std::move(*bytes));
  }
}

// A JSON null counts as absent, so it too gives the default.
Json PLMInvokedUrlCommand::argumentAtIndex(std::size_t index, Json defaultValue) const {
  const Json& arguments = this->arguments();
  if (index >= arguments.size() || arguments[index].is_null()) return defaultValue;
  return arguments[index];
}

}  // namespace pelmora
