// Checks of the door directory and its files as the door reads them: the
// welcome text, the door text lines (zelktext), the blocked patterns (zelknal),
// the dial rules (zelkal), the dialing windows (zelktime) and the verified
// numbers (zelkver).
//
// The files are read with the door's own readers (read_text_line and
// ListFieldReader), so a line or field is seen exactly as the door sees it. The
// dialing windows are also tried, minute by minute, with the door's screening
// core, to find the times at which the forward-only reading of zelktime turns a
// number away although a window of its rule's group is open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/door_config.h"
#include "platform/platform.h"
#include "report.h"
#include "verify/screening.h"

namespace tolvane::check {

// Checks the door directory of configuration line 1 and the six files in it.
void check_door_directory(const DoorConfig& config, Platform& platform, CheckReport& report);

// Why a pattern of zelknal or zelkal can never match an entered number (a number
// is AAA-PPP-SSSS, digits and hyphens); empty when it can match one.
std::string pattern_problem(std::string_view pattern);

// Whether a time is written hh:mm: two digits 00 to 24, a colon, two digits 00
// to 59.
bool is_hh_mm(std::string_view text);

// The minutes 00:00 to 23:59 at which the door finds the window open.
std::vector<std::string> open_minutes(const DialingWindow& window);

// A stretch of minutes at which rule `rule` is not chosen although a window of
// its group is open: the number screened, and the window whose try used it up
// (line 0: the time list had ended).
struct WindowTrap {
  std::string from;
  std::string to;
  DialingWindow window;
  std::string number;
};

// For the rule at `index` of `rules` (all of zelkal, in file order): screens a
// number that matches it and every earlier rule with the same long-distance flag
// whose pattern agrees with it where neither has "?", at each minute 00:01 to
// 23:59, with the door's screening core over the given lists (a number that
// zelknal blocks never reaches the rules, and shows no trap), and gives the
// stretches at which no rule is chosen while a window of the rule's group is
// open. The minute after midnight, when no hh:mm window can be open, is left
// out.
std::vector<WindowTrap> find_window_traps(const ScreeningPaths& paths,
                                          const std::vector<DialRule>& rules, std::size_t index,
                                          const std::vector<DialingWindow>& windows,
                                          Platform& platform);

}  // namespace tolvane::check
