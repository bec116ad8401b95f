/*
 * Checks with a table of lists and expected results that the media scheme is appended to a
 * comma-separated protocol list unless it is already one of the entries.
 */
#include "platform/linux/web_process/web_process_extensions.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(WebProcessExtensions, TheMediaSchemeIsAddedToTheAllowedProtocolsOnce) {
  struct Case {
    const char* allowed;
    const char* expected;
  };
  // In the last row plmfile occurs only inside longer entries, so it is still appended.
  for (const Case& c : {Case{"", "plmfile"},
                        Case{"foo", "foo,plmfile"},
                        Case{"foo,", "foo,plmfile"},
                        Case{"foo,bar", "foo,bar,plmfile"},
                        Case{"plmfile", "plmfile"},
                        Case{"foo,plmfile", "foo,plmfile"},
                        Case{"plmfile,foo", "plmfile,foo"},
                        Case{"plmfiles,xplmfile", "plmfiles,xplmfile,plmfile"}}) {
    EXPECT_EQ(allowedMediaProtocolsWithMediaScheme(c.allowed), c.expected) << '"' << c.allowed << '"';
  }
}

}  // namespace
}  // namespace pelmora
