#pragma once
// The host's preferences: names lower-cased, values as read from config.xml (text) or stored
// by code. Read through the accessors below, which lower-case the name they are given.

#include "pelmora/json.h"

#include <map>
#include <optional>
#include <string>

namespace pelmora {

using PLMSettings = std::map<std::string, Json>;

}  // namespace pelmora
