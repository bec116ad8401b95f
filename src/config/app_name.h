#pragma once
// The app's display name: the text of the <name> element of config.xml's <widget>, as the
// window title shows it.

#include <optional>
#include <string>

namespace pelmora {

// The text of the first <name> child of the root element, with runs of white space folded to
// one space and the ends trimmed; none when the file cannot be read, is not well-formed, or
// has no non-empty <name> there.
std::optional<std::string> readAppDisplayName(const std::string& configPath);

}  // namespace pelmora
