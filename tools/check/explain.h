// The checker's explain mode: the door's screening core run for one number,
// long-distance answer and time of day, printed step by step for the sysop.
//
// It reads the same four lists the door reads, with the same code, and changes
// nothing: no file is written and no log entry is made.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "door/door_config.h"
#include "door/phone_number.h"
#include "platform/platform.h"

namespace tolvane::check {

// A number written AAA-PPP-SSSS and a long-distance answer Y or N (either
// case, as the door upper-cases it); nothing when either is malformed.
std::optional<PhoneNumber> parse_explain_number(std::string_view number,
                                                std::string_view long_distance);

// Takes one line of output, without its line end, to be shown safely.
using LineWriter = std::function<void(const std::string&)>;

// Screens the number as the door would at `at` (hh:mm), or at the wall clock
// read afresh for each window when `at` is not given, and prints each step, the
// verdict and the dial command, every text from the lists quoted or clipped to
// the diagnostics' bound. Gives 0, or 1 when the door would end with an error on
// the way (which is printed as the door shows it).
int explain_screening(const DoorConfig& config, const PhoneNumber& number,
                      const std::optional<std::string>& at, Platform& platform,
                      const LineWriter& print);

}  // namespace tolvane::check
