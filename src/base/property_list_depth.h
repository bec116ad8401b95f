#pragma once
// How deeply a property list nests, measured before libplist reads it.
//
// libplist reads arrays and dictionaries recursively, so a file nested many thousand levels
// deep (a few bytes per level in the binary form) overflows the stack inside
// plist_from_memory. Every reader of a property list that a page or a package can supply asks
// propertyListNestingWithin first and refuses the file when it answers false.

#include <cstddef>
#include <string_view>

namespace pelmora {

// The nesting the readers accept: the root container counts as level 1.
inline constexpr std::size_t kMaxPropertyListNesting = 512;

// True when `bytes` (a binary "bplist00" or an XML property list) nests its arrays and
// dictionaries at most `maxDepth` levels deep. A binary list that cannot be walked (a bad
// trailer, an offset or reference out of range), whose references expand to more than a few
// million visits, with a dictionary key that is not a string, or with a string that holds a
// NUL or broken UTF-16 (libplist reads such strings and then aborts on an assertion when they
// are taken) answers false. XML is scanned for its tags without being parsed (comments, CDATA
// sections and declarations do not count); a NUL byte in it answers false.
bool propertyListNestingWithin(std::string_view bytes, std::size_t maxDepth = kMaxPropertyListNesting);

}  // namespace pelmora
