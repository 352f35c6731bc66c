// Tests of the dial string: the markers overwritten in place, and which
// templates the dialer accepts.
#include "verify/dial_string.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane {
namespace {

TEST(PrepareDialString, Templates) {
  const PhoneNumber n{"212", "555", "1234", "N"};
  struct Case {
    const char* dial_template;
    const char* dial_string;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"ATDT1-%01-%02-%003", "DT1-212-555-1234", true},
      {"ATDT%02-%003", "DT555-1234", true},
      {"ATDT9,1-%01-%02-%003", "DT9,1-212-555-1234", true},
      {"ATDT%02-%02-%003", "DT555-%02-1234", true},
      {"ATDT%003%02", "DT1234555", true},
      {"%02%003", "21234", false},  // the markers must follow the first two characters
      {"ATDT%02", "DT555", false},
      {"ATDT%003", "DT1234", false},
      {"ATDT%0", "DT%0", false},
      {"AT%02-%00", "555-%00", false},
      {"A", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepare_dial_string(c.dial_template, n), c.dial_string) << c.dial_template;
    EXPECT_EQ(dial_template_usable(c.dial_template), c.usable) << c.dial_template;
  }
}

}  // namespace
}  // namespace tolvane
