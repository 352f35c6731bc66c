// The dialing windows (zelktime) against the dial rules (zelkal), judged only by
// what the door does: its text comparison `window_open` at every time its clock
// can read, 00:00 to 24:00 (the clock text reads 24:00 in the last half second
// of a day), and its own screening core run at those times.
//
// Findings: a window that is never open (an error, naming the rules it stops);
// a window whose times are not written hh:mm but that opens (a warning naming
// the minutes it is open); a time group no window names; a rule that is never
// chosen at any time (an error); and the times at which the forward-only
// reading of zelktime passes a rule by although a window of its group is open
// (a warning for each stretch). An empty line after the last record of zelkal
// or zelktime is told with the times at which a screening reads that far and
// so ends the door (a warning), and not at all when none does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access_checks.h"
#include "verify/screening.h"

namespace tolvane::check {

// Whether a time is written hh:mm: 00:00 to 23:59, or 24:00.
bool is_hh_mm(std::string_view text);

// Every text the door's clock gives as hh:mm, in order: 00:00 to 23:59, then
// 24:00.
const std::vector<std::string>& clock_texts();

// The patterns of zelknal that can match a number (their first 12
// characters), for telling apart the numbers a rule matches; `whole` when every
// one of them is here.
struct BlockedPatterns {
  std::vector<std::string> patterns;
  bool whole = true;
  bool every_number = false;  // one of them blocks every number (told at zelknal)
};

// What the checks of zelkal and zelktime hand on for the analysis.
struct RuleSet {
  std::vector<DialRule> rules;  // all of zelkal, in file order
  std::vector<bool> usable;     // pattern and flag can apply to some caller
  bool whole = false;           // read without a structural fault: every rule is here
  // An empty line (or blanks) after the last record, which the door reads as
  // the start of another only when a screening reads that far.
  std::optional<std::size_t> trailing_empty_line;
  std::string trailing_fix;  // what to do about it, when not to delete it
};
struct WindowSet {
  std::vector<DialingWindow> windows;  // zelktime, in file order, up to a structural fault
  bool whole = false;                  // read without a structural fault
  std::optional<std::size_t> trailing_empty_line;  // as for RuleSet
  std::string trailing_fix;
};

// Reports the windows' own findings, at zelktime's lines, and the rules'
// against them, at zelkal's lines: the time groups when zelktime is whole (`rules`
// is null when zelkal could not be read), the choice by time of day when both
// lists are whole. The screening reads the lists afresh from `paths`.
void check_windows(const ScreeningPaths& paths, const RuleSet* rules, const WindowSet& windows,
                   const BlockedPatterns& blocked, CheckContext& ctx);

// Reports the empty line after the last record of zelkal or zelktime when the
// lists cannot be screened against each other (a warning: the door reads it
// only when a screening reads that far).
void report_trailing_lines(const ScreeningPaths& paths, const RuleSet* rules,
                           const WindowSet* windows, CheckReport& report);

// A rule for a sysop: rule "???-???-????" (N, group "1").
std::string rule_text(const DialRule& rule);

// A window for a sysop, its times clipped and quoted unless written hh:mm:
// window of group "G" from 08:00 to 21:00 (zelktime line N).
std::string window_text(const DialingWindow& window);

}  // namespace tolvane::check
