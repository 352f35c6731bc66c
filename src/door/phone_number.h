// The caller's voice number as entered: three parts of digits and the
// long-distance answer.
#pragma once

#include <string>

namespace tolvane {

struct PhoneNumber {
  std::string area_code;      // 3 digits
  std::string exchange;       // 3 digits
  std::string line_number;    // 4 digits
  std::string long_distance;  // "Y" or "N"
  // AAA-PPP-SSSS, 12 characters.
  std::string formatted() const { return area_code + "-" + exchange + "-" + line_number; }
};

}  // namespace tolvane
