// Checks of the door directory and its files as the door reads them: the
// welcome text, the door text lines (zelktext), the blocked patterns (zelknal),
// the dial rules (zelkal), the dialing windows (zelktime) and the verified
// numbers (zelkver), each also for the door's account.
//
// The comma lists are read with the door's own ListFieldReader, and the line
// files by read_text_line's rules keeping a bounded head of each line, so a
// line or field is seen exactly as the door sees it. One mistake gives one
// message: what a bare LF or a misplaced field does to the records after it is
// told in its own message, not as faults of those records. The windows are
// judged against the rules in window_checks.h.
#pragma once

#include <string>
#include <string_view>

#include "access_checks.h"
#include "door/door_config.h"
#include "window_checks.h"

namespace tolvane::check {

// Checks the door directory of configuration line 1 and the six files in it,
// at the paths of ctx.door.
void check_door_directory(CheckContext& ctx);

// Why a pattern of zelknal or zelkal can never match an entered number (a number
// is AAA-PPP-SSSS, digits and hyphens); empty when it can match one.
std::string pattern_problem(std::string_view pattern);

// Whether a pattern that can match matches every number.
bool matches_every_number(std::string_view pattern);

}  // namespace tolvane::check
