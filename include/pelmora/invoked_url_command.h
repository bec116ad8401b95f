#pragma once
// One page call: callback identifier, service name, action name and arguments.
//
// On the wire a command is a JSON array of exactly four elements: callback identifier
// (string or null), service name (string), action name (string), arguments (array).
// Arguments tagged {"PLMType": "ArrayBuffer", "data": <Base64>} arrive here already decoded
// into byte buffers (`Json::binary_t`).

#include "pelmora/json.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace pelmora {

class PLMInvokedUrlCommand {
 public:
  // Builds a command from one batch entry, moving its elements out. Elements of the wrong
  // type read as absent: a callback identifier that is not a string, a service or action
  // name that is not a string (execute() then reports the missing name), arguments that are
  // not an array (an empty list).
  static PLMInvokedUrlCommand commandFromJson(Json&& entry);
  static PLMInvokedUrlCommand commandFromJson(const Json& entry) { return commandFromJson(Json(entry)); }

  // initWithArguments:callbackId:className:methodName:. The arguments are copied, so the
  // caller's list is never changed by massaging.
  PLMInvokedUrlCommand(Json arguments, std::optional<std::string> callbackId, std::optional<std::string> className,
                       std::optional<std::string> methodName);

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  const std::optional<std::string>& className() const { return className_; }
  const std::optional<std::string>& methodName() const { return methodName_; }
  const Json& arguments() const { return sharedArguments_ ? *sharedArguments_ : arguments_; }
  // The same arguments, for an action that goes on after it returns: arguments that hold a byte
  // buffer (of many megabytes, perhaps) are handed over without a copy; others are copied.
  std::shared_ptr<const Json> sharedArguments() const;

  // The argument at `index`, or `defaultValue` when the index is past the end or the
  // argument is JSON null.
  Json argumentAtIndex(std::size_t index, Json defaultValue = nullptr) const;

 private:
  void massageArguments(Json& arguments) const;

  std::optional<std::string> callbackId_;
  std::optional<std::string> className_;
  std::optional<std::string> methodName_;
  // Arguments that hold a byte buffer are kept shared (a command never changes its arguments,
  // so its copies share them too); the others, most calls, are kept in place, which saves an
  // allocation a call.
  Json arguments_;
  std::shared_ptr<const Json> sharedArguments_;
};

}  // namespace pelmora
