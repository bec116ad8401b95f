/*
 * Takes the display name from the app description, parsing the whole file on each call.
 */
#include "config/app_name.h"

#include "config/app_description.h"

namespace pelmora {

std::optional<std::string> readAppDisplayName(const std::string& configPath) {
  auto description = readAppDescription(configPath);
  if (!description) return std::nullopt;
  return description->name;
}

}  // namespace pelmora
