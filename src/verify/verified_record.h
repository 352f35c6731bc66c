// The verified-numbers list (zelkver) as a sysop's tool leaves it.
//
// The door appends a record of three fields for each verification:
// "AAA-PPP-SSSS","user name","mm-dd-yyyy" CR LF. A record removed by
// tolvane-verified keeps its place and its length: the text of its number field,
// and of its name field, is overwritten with as many hyphens, so every other
// record stays where it was and nodes may go on appending meanwhile. The door
// compares the number field with the caller's number, which always holds digits,
// so a removed record never matches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tolvane {

// The fields of a zelkver record.
inline constexpr std::size_t kVerifiedRecordFields = 3;

// Whether a number field is that of a removed record: hyphens only, at least one.
inline bool is_removed_number(std::string_view number_field) {
  return !number_field.empty() &&
         std::all_of(number_field.begin(), number_field.end(), [](char c) { return c == '-'; });
}

}  // namespace tolvane
