#include "base/property_list_depth.h"

#include "fakes/deep_property_list.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

namespace pelmora {
namespace {

using testing::deepBinaryPropertyList;
using testing::deepXmlPropertyList;

std::string writtenByLibplist(std::size_t depth, bool binary) {
  plist_t root = plist_new_dict();
  plist_t current = root;
  for (std::size_t i = 1; i < depth; ++i) {
    plist_t inner = plist_new_array();
    plist_array_append_item(inner, plist_new_string("shared text"));
    if (plist_get_node_type(current) == PLIST_DICT) {
      plist_dict_set_item(current, "k", inner);
    } else {
      plist_array_append_item(current, inner);
    }
    current = inner;
  }
  char* raw = nullptr;
  std::uint32_t length = 0;
  if (binary) {
    plist_to_bin(root, &raw, &length);
  } else {
    plist_to_xml(root, &raw, &length);
  }
  plist_free(root);
  std::string text(raw, length);
  std::free(raw);
  return text;
}

struct DepthCase {
  const char* name;
  std::string bytes;
  bool within;
};

class PropertyListDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PropertyListDepth, IsMeasuredBeforeLibplistReadsIt) {
  EXPECT_EQ(propertyListNestingWithin(GetParam().bytes), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyListDepth,
    ::testing::Values(
        DepthCase{"BinaryAtTheLimit", deepBinaryPropertyList(512), true},
        DepthCase{"BinaryOneDeeper", deepBinaryPropertyList(513), false},
        DepthCase{"BinaryThatCrashedLibplist", deepBinaryPropertyList(100000), false},
        DepthCase{"BinaryCycle", deepBinaryPropertyList(3, true), false},
        DepthCase{"BinaryTruncated", deepBinaryPropertyList(5).substr(0, 20), false},
        DepthCase{"BinaryWrittenByLibplist", writtenByLibplist(300, true), true},
        DepthCase{"XmlWrittenByLibplist", writtenByLibplist(300, false), true},
        // Found by fuzzing: libplist 2.2 accepts this list and then aborts in plist_dict_next_item.
        DepthCase{"BinaryDictionaryWithABrokenKey",
                  testing::binaryPropertyListWithANulInAKey(),
                  false},
        // Found by fuzzing: libplist reads the NUL into the string and aborts in plist_get_string_val.
        DepthCase{"XmlNulInAString",
                  std::string("<plist version=\"1.0\"><dict><key>k</key><string>a\0b</string></dict></plist>", 74),
                  false},
        DepthCase{"BinaryNulInAStringValue", [] {
                    // {"k": "a\0"}: a dictionary, its key "k" and the value "a" NUL.
                    std::string out = "bplist00";
                    out += "\xd1\x01\x02";
                    out += "\x51k";
                    out += std::string("\x52" "a\0", 3);
                    out += std::string("\x08\x0b\x0d", 3);  // offsets of the three objects
                    out.append(6, '\0');
                    out += "\x01\x01";
                    testing::appendBigEndian(out, 3, 8);
                    testing::appendBigEndian(out, 0, 8);
                    testing::appendBigEndian(out, 16, 8);
                    return out;
                  }(),
                  false},
        DepthCase{"XmlAtTheLimit", deepXmlPropertyList(512), true},
        DepthCase{"XmlOneDeeper", deepXmlPropertyList(513), false},
        DepthCase{"XmlEmptyArraysDoNotNest", "<plist>" + std::string(2000, ' ') + "<array/><dict/><array />" + "</plist>",
                  true},
        DepthCase{"XmlClosingTagsInCdataDoNotCount", [] {
                    std::string text = "<plist>";
                    for (int i = 0; i < 600; ++i) text += "<array><string><![CDATA[</array>]]></string>";
                    return text + "</plist>";
                  }(),
                  false},
        DepthCase{"XmlTagsInCommentsDoNotCount", "<plist><!-- " + std::string(600, ' ') + "<array><array> --></plist>",
                  true},
        DepthCase{"XmlTagLookalikes", "<plist><arrays><dictionary><array></array></dictionary></arrays></plist>", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmora
