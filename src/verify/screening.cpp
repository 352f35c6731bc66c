// The screening core: the three steps over the door directory's lists, and the
// descriptions of their steps.
//
// The order of the steps and the reading of the dialing windows are the door's
// established behaviour and are kept exactly, surprising as parts of it are: the
// windows are one forward-only stream shared by every rule's try, every window
// read must be open at the moment it is read whatever its group, and a window
// that fails a try is used up for the rules after it.
#include "verify/screening.h"

#include <utility>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text_lines.h"
#include "verify/list_field_reader.h"

namespace tolvane {

namespace {

// Hands a step to the sink, when one was given; the door gives none and keeps
// no trace.
void report(const ScreeningStepSink& on_step, ScreeningStep step) {
  if (on_step)
    on_step(std::move(step));
}

// Step 1: the first zelknal line whose pattern matches blocks the number.
bool blocked(const std::string& path, Platform& platform, const std::string& formatted,
             const ScreeningStepSink& on_step) {
  ByteReader reader(open_for_reading(path), SignalCheck(platform));
  while (!reader.at_end()) {
    const std::size_t line = reader.line();
    std::string text = read_text_line(reader);
    if (pattern_matches(text, formatted)) {
      report(on_step, {ScreeningStepKind::kBlockedMatch, line, std::move(text), {}, {}, {}});
      return true;
    }
  }
  return false;
}

// One try of a rule whose pattern has just matched; true when it chooses the
// rule. The windows' read position is carried from try to try.
bool try_rule(const DialRule& rule, const PhoneNumber& number, ListFieldReader& windows,
              ListRecord& record, const std::function<std::string()>& now_hh_mm,
              const ScreeningStepSink& on_step) {
  ScreeningStep step;
  step.line = rule.line;
  step.rule = rule;
  if (rule.long_distance != number.long_distance) {
    step.kind = ScreeningStepKind::kFlagDiffers;
    report(on_step, std::move(step));
    return false;
  }
  for (;;) {
    if (windows.at_end()) {
      step.kind = ScreeningStepKind::kTimeListEnded;
      report(on_step, std::move(step));
      return false;
    }
    windows.read_whole_record(3, record);
    step.window = {record.fields[0].text, record.fields[1].text, record.fields[2].text,
                   record.fields[0].line};
    step.now = now_hh_mm();
    if (!window_open(step.window, step.now)) {
      step.kind = ScreeningStepKind::kWindowClosed;
      report(on_step, std::move(step));
      return false;
    }
    if (step.window.time_group == rule.time_group) {
      step.kind = ScreeningStepKind::kRuleChosen;
      report(on_step, std::move(step));
      return true;
    }
    step.kind = ScreeningStepKind::kWindowPassedOver;
    report(on_step, step);
  }
}

// Step 2: the first rule whose try succeeds is chosen.
bool rule_chosen(const ScreeningPaths& paths, Platform& platform, const PhoneNumber& number,
                 const std::string& formatted, const std::function<std::string()>& now_hh_mm,
                 ScreeningResult& result, const ScreeningStepSink& on_step) {
  ListFieldReader rules(open_for_reading(paths.rules), SignalCheck(platform));
  ListFieldReader windows(open_for_reading(paths.windows), SignalCheck(platform));
  ListRecord record;
  ListRecord window_record;
  while (!rules.at_end()) {
    rules.read_whole_record(4, record);
    // A rule's fields are used as they stand: a template cut short would dial
    // another number.
    rules.refuse_cut_fields(record);
    const std::size_t matches = pattern_match_positions(record.fields[0].text, formatted);
    if (matches == 0)
      continue;
    DialRule rule{record.fields[0].text, record.fields[1].text, record.fields[2].text,
                  record.fields[3].text, record.fields[0].line};
    // Each position at which the comparison reaches a match is a try of its own.
    for (std::size_t i = 0; i < matches; ++i) {
      if (try_rule(rule, number, windows, window_record, now_hh_mm, on_step)) {
        result.rule = std::move(rule);
        return true;
      }
    }
  }
  return false;
}

// Step 3: a zelkver record whose number field is the caller's refuses it. The
// list is read under a shared lock so that a node appending to it is never seen
// half-way; only the number field is compared, the other two are skipped.
bool already_verified(const std::string& path, Platform& platform, const std::string& formatted,
                      const ScreeningStepSink& on_step) {
  File file = open_for_reading(path);
  lock_for_reading(platform, file);
  ListFieldReader verified(std::move(file), SignalCheck(platform));
  // Records of three fields: the number, the caller's name, the date.
  if (const std::size_t line = verified.find_record(formatted, 3); line != 0) {
    report(on_step, {ScreeningStepKind::kVerifiedMatch, line, formatted, {}, {}, {}});
    return true;
  }
  return false;
}

}  // namespace

std::size_t pattern_match_positions(std::string_view pattern, std::string_view formatted) {
  std::size_t count = 0;
  std::size_t positions = 0;
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    if (i < pattern.size()) {
      if (i < formatted.size() && pattern[i] == formatted[i])
        ++count;
      if (pattern[i] == '?')
        ++count;
    }
    if (count == kPatternWidth)
      ++positions;
  }
  return positions;
}

bool pattern_matches(std::string_view pattern, std::string_view formatted) {
  return pattern_match_positions(pattern, formatted) > 0;
}

bool window_open(const DialingWindow& window, std::string_view now) {
  // string_view compares through char_traits<char>, which orders bytes as
  // unsigned 8-bit codes, a prefix before the longer text.
  return now > std::string_view(window.start) && now < std::string_view(window.end);
}

ScreeningPaths ScreeningPaths::in_door_directory(std::string_view door_directory) {
  const std::string base(door_directory);
  return {map_path(base + "\\zelknal"), map_path(base + "\\zelkal"), map_path(base + "\\zelktime"),
          map_path(base + "\\zelkver")};
}

std::string describe_window(const DialingWindow& window) {
  return "window of group \"" + window.time_group + "\" from " + window.start + " to " +
         window.end + " (zelktime line " + std::to_string(window.line) + ")";
}

std::string describe_rule(const DialRule& rule) {
  return "rule \"" + rule.pattern + "\" (" + rule.long_distance + ", group \"" + rule.time_group +
         "\")";
}

std::string describe_step(const ScreeningStep& step, const StepWording& wording) {
  const std::string rule =
      "zelkal line " + std::to_string(step.rule.line) + ": " + wording.rule(step.rule);
  switch (step.kind) {
    case ScreeningStepKind::kBlockedMatch:
      return "zelknal line " + std::to_string(step.line) + ": " + wording.pattern(step.text) +
             " matches: blocked";
    case ScreeningStepKind::kFlagDiffers:
      return rule + " matches, but its long-distance flag differs: try failed";
    case ScreeningStepKind::kTimeListEnded:
      return rule + " matches, but zelktime has ended: try failed";
    case ScreeningStepKind::kWindowClosed:
      return rule + " matches; " + wording.window(step.window) + " closed at " + step.now +
             ": try failed";
    case ScreeningStepKind::kWindowPassedOver:
      return rule + " matches; " + wording.window(step.window) + " open at " + step.now +
             ", another group: passed over";
    case ScreeningStepKind::kRuleChosen:
      return rule + " matches; " + wording.window(step.window) + " open at " + step.now +
             ": rule chosen";
    case ScreeningStepKind::kVerifiedMatch:
      return "zelkver line " + std::to_string(step.line) + ": " + wording.number(step.text) +
             " already verified";
  }
  return {};
}

ScreeningResult screen_against_lists(const ScreeningPaths& paths, const PhoneNumber& number,
                                     Platform& platform,
                                     const std::function<std::string()>& now_hh_mm,
                                     const ScreeningStepSink& on_step) {
  ScreeningResult result;
  const std::string formatted = number.formatted();
  if (blocked(paths.blocked, platform, formatted, on_step)) {
    result.verdict = ScreeningVerdict::kBlocked;
  } else if (!rule_chosen(paths, platform, number, formatted, now_hh_mm, result, on_step)) {
    result.verdict = ScreeningVerdict::kNoDialWindow;
  } else if (already_verified(paths.verified, platform, formatted, on_step)) {
    result.verdict = ScreeningVerdict::kAlreadyVerified;
  } else {
    result.verdict = ScreeningVerdict::kAllowed;
  }
  return result;
}

}  // namespace tolvane
