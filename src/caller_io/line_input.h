// The door's only way of asking for an answer: one line from the caller's modem
// or the local keyboard, echoed to both screens as it grows, with backspace,
// upper-casing and a 30-second time-out from the call's start.
#pragma once

#include <string>

#include "caller_io/caller_link.h"

namespace tolvane {

inline constexpr double kInputTimeout = 30.0;

// The line input's one switch. While `mask_echo` is on, each accepted piece is
// echoed as one "." (the password read). Start-up sets it off.
struct LineInput {
  bool mask_echo = false;
};

// Reads one line as the algorithm of the line input says: pieces (one key, or
// everything the link had waiting), backspace, the carriage-return test on a
// whole piece, upper-casing, acceptance against codes 31 and 127, echo.
std::string read_caller_line(CallerLink& link, const LineInput& input);

}  // namespace tolvane
