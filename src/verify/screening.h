// The screening core, which judges a caller's number against the door
// directory's four lists before the callback: blocked patterns (zelknal), dial
// rules (zelkal) with their dialing windows (zelktime), and verified numbers
// (zelkver).
//
// The core reads the lists and gives a verdict, handing every step to a sink when
// asked; it writes nothing and shows nothing, so a sysop's checker can run it
// with a fixed time of day and print each step. The door's stage (verify/screening_stage.h)
// runs it at the door's clock and does what goes with each refusal; the chosen
// rule's template becomes the dial string in verify/dial_string.h.
//
// List formats:
//   zelknal   one pattern a line; only its first 12 characters count, "?" stands
//             for any character, the rest of the line is a remark
//   zelkal    records of 4 fields: pattern, long-distance flag (Y/N), time group,
//             dial template
//   zelktime  records of 3 fields: time group, start hh:mm, end hh:mm
//   zelkver   records of 3 fields: "AAA-PPP-SSSS","user name","mm-dd-yyyy" CR LF
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/phone_number.h"
#include "platform/platform.h"

namespace tolvane {

// The characters of a pattern that are compared, as many as a formatted number
// (AAA-PPP-SSSS) has; the rest of a pattern is a remark.
inline constexpr std::size_t kPatternWidth = 12;

// One record of zelkal; `line` is the line its first field began on.
struct DialRule {
  std::string pattern;
  std::string long_distance;  // applies only when equal to the caller's answer
  std::string time_group;
  std::string dial_template;
  std::size_t line = 0;
};

// One record of zelktime; `line` is the line its first field began on.
struct DialingWindow {
  std::string time_group;
  std::string start;  // hh:mm, compared as text
  std::string end;
  std::size_t line = 0;
};

// One record of zelkver. Only `number` is used when the list is read.
struct VerifiedEntry {
  std::string number;
  std::string user_name;
  std::string date;
};

// The number of positions, 1 to 12, after which the pattern's count is exactly
// 12: each position adds one when the pattern's character equals the number's,
// and one more when it is "?"; positions past either text add nothing. A number
// of digits and hyphens gives at most one such position, the 12th.
std::size_t pattern_match_positions(std::string_view pattern, std::string_view formatted);
// Whether the pattern matches at some position (the comparison of zelknal and
// zelkal): its first 12 characters are each "?" or the number's own.
bool pattern_matches(std::string_view pattern, std::string_view formatted);

// Whether a window is open at `now` (hh:mm): strictly after its start and
// strictly before its end, compared as 8-bit text.
bool window_open(const DialingWindow& window, std::string_view now);

// The mapped paths of the four lists.
struct ScreeningPaths {
  std::string blocked;   // zelknal
  std::string rules;     // zelkal
  std::string windows;   // zelktime
  std::string verified;  // zelkver
  // The lists of a door directory as configuration line 1 names it (a backslash
  // and the file name appended, then mapped as every door path is).
  static ScreeningPaths in_door_directory(std::string_view door_directory);
};

enum class ScreeningVerdict { kAllowed, kBlocked, kNoDialWindow, kAlreadyVerified };

// One step of the trace.
enum class ScreeningStepKind {
  kBlockedMatch,      // `line`, `text`: the zelknal line that matched
  kFlagDiffers,       // `rule` matched, but its long-distance flag is not the caller's
  kTimeListEnded,     // `rule` matched; zelktime had ended, so its try failed
  kWindowClosed,      // `rule`'s try read `window`, closed at `now`: the try failed
  kWindowPassedOver,  // `window` open at `now`, but of another group than `rule`'s
  kRuleChosen,        // `window` open at `now` and of `rule`'s group: `rule` chosen
  kVerifiedMatch,     // `line`, `text`: the zelkver record holding the number
};

struct ScreeningStep {
  ScreeningStepKind kind = ScreeningStepKind::kBlockedMatch;
  std::size_t line = 0;
  std::string text;
  DialRule rule;
  DialingWindow window;
  std::string now;
};

struct ScreeningResult {
  ScreeningVerdict verdict = ScreeningVerdict::kNoDialWindow;
  DialRule rule;  // the chosen rule, for kAllowed
};

// Takes each step of a screening as it is made (the checker's explanation
// prints them as they come). The door gives none: it keeps no trace, so its
// memory does not grow with the lists.
using ScreeningStepSink = std::function<void(ScreeningStep&&)>;

// A dialing window for a sysop: window of group "G" from hh:mm to hh:mm
// (zelktime line N).
std::string describe_window(const DialingWindow& window);
// A dial rule for a sysop: rule "PATTERN" (Y, group "G").
std::string describe_rule(const DialRule& rule);

// How a step's texts from the lists are worded: as they stand for the door's
// own descriptions; the checker's explanation escapes and cuts them.
struct StepWording {
  std::string (*rule)(const DialRule&) = describe_rule;
  std::string (*window)(const DialingWindow&) = describe_window;
  // A blocked pattern, in double quotes.
  std::string (*pattern)(std::string_view) = [](std::string_view text) {
    return "\"" + std::string(text) + "\"";
  };
  // A verified number.
  std::string (*number)(std::string_view) = [](std::string_view text) { return std::string(text); };
};

// One line describing a step for a sysop ("zelkal line 3: ...").
std::string describe_step(const ScreeningStep& step, const StepWording& wording = {});

// The screening core. Reads, in this order and each only in its own step:
// zelknal line by line (first match blocks); zelkal with zelktime opened
// together, zelktime read forward only across every rule's try, `now_hh_mm`
// asked afresh for each window read; zelkver under a shared lock. Stops at the
// first refusal. A missing list is "File not found" ("Path not found" when the
// directory is missing); a comma record cut short is "Input past end of file";
// a zelkal field longer than kMaxTextLength is "Path/File access error" naming
// zelkal and the field's line (a longer zelktime or zelkver field is kept cut,
// and compares as the whole field would: equal to nothing the door compares it
// with). Every list is read looking for pending signals. Each step is handed to
// `on_step` when one is given.
ScreeningResult screen_against_lists(const ScreeningPaths& paths, const PhoneNumber& number,
                                     Platform& platform,
                                     const std::function<std::string()>& now_hh_mm,
                                     const ScreeningStepSink& on_step = {});

}  // namespace tolvane
