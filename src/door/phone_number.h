// The caller's voice number as entered: three parts of digits and the
// long-distance answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

namespace tolvane {

struct PhoneNumber {
  std::string area_code;      // 3 digits
  std::string exchange;       // 3 digits
  std::string line_number;    // 4 digits
  std::string long_distance;  // "Y" or "N"
  // AAA-PPP-SSSS, 12 characters.
  std::string formatted() const { return area_code + "-" + exchange + "-" + line_number; }
};

// Whether `text` is a number as formatted() writes it: AAA-PPP-SSSS, digits
// and the two hyphens, as the door writes numbers into the verified list.
inline bool is_formatted_number(std::string_view text) {
  if (text.size() != 12)
    return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 3 || i == 7 ? text[i] != '-' : !is_digit(text[i]))
      return false;
  }
  return true;
}

}  // namespace tolvane
