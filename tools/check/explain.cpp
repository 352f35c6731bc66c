// Explain mode: the screening of one number, step by step.
#include "explain.h"

#include <algorithm>

#include "common/date_time.h"
#include "common/fatal_error.h"
#include "common/text.h"
#include "report.h"
#include "verify/dial_string.h"
#include "verify/screening.h"
#include "window_checks.h"

namespace tolvane::check {

namespace {

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c); });
}

// One step for the sysop in the door's words, with every text from the lists
// quoted or clipped.
std::string step_text(const ScreeningStep& step) {
  StepWording wording;
  wording.rule = rule_text;
  wording.window = window_text;
  wording.pattern = [](std::string_view text) { return quoted(text); };
  wording.number = [](std::string_view text) { return clipped(text); };
  return describe_step(step, wording);
}

// Prints the steps of a screening as they are made, with the lines that say
// what found nothing: no blocked pattern (before the first step that is not a
// blocked match), no matching rule (each try of a rule leaves a step).
class StepPrinter {
 public:
  // The writer is held by reference and must outlive the printer, while the formatted number is
  // the printer's own copy.
  StepPrinter(const LineWriter& print, std::string formatted)
      : print_(print), formatted_(std::move(formatted)) {}

  // The "found nothing" lines go out before the step that proves them, so the output keeps the
  // order of the screening. If a verified match is the very first step, both lines precede it; a
  // step of any other kind except a blocked match counts as a rule tried and silences the second
  // line for good.
  void step(const ScreeningStep& step) {
    if (step.kind == ScreeningStepKind::kBlockedMatch) {
      blocked_ = true;
    } else {
      no_blocked_pattern();
      if (step.kind == ScreeningStepKind::kVerifiedMatch) {
        no_rule();
      } else {
        rule_matched_ = true;
      }
    }
    print_(step_text(step));
  }
  // After the last step.
  void end() {
    // A screening can finish without a step that triggers these lines, for instance with no step
    // at all, and then both are printed here. After a blocked match neither is.
    no_blocked_pattern();
    no_rule();
  }

 private:
  void no_blocked_pattern() {
    if (!blocked_ && !said_no_blocked_) {
      print_("zelknal: no blocked pattern matches " + formatted_);
      said_no_blocked_ = true;
    }
  }
  void no_rule() {
    if (!blocked_ && !rule_matched_ && !said_no_rule_) {
      print_("zelkal: no rule matches " + formatted_);
      said_no_rule_ = true;
    }
  }

  const LineWriter& print_;
  std::string formatted_;
  bool blocked_ = false;
  bool rule_matched_ = false;
  bool said_no_blocked_ = false;
  bool said_no_rule_ = false;
};

}  // namespace

std::optional<PhoneNumber> parse_explain_number(std::string_view number,
                                                std::string_view long_distance) {
  // The length is tested first, which keeps the two index reads in range. In 555-123-4567 the
  // dashes stand at 3 and 7, and the pieces start at 0, 4 and 8.
  if (number.size() != 12 || number[3] != '-' || number[7] != '-')
    return std::nullopt;
  PhoneNumber parsed{std::string(number.substr(0, 3)), std::string(number.substr(4, 3)),
                     std::string(number.substr(8, 4)), ""};
  if (!digits(parsed.area_code) || !digits(parsed.exchange) || !digits(parsed.line_number))
    return std::nullopt;
  // Only a single letter is accepted: an empty answer or "yes" gives nothing.
  if (long_distance == "Y" || long_distance == "y") {
    parsed.long_distance = "Y";
  } else if (long_distance == "N" || long_distance == "n") {
    parsed.long_distance = "N";
  } else {
    return std::nullopt;
  }
  return parsed;
}

int explain_screening(const DoorConfig& config, const PhoneNumber& number,
                      const std::optional<std::string>& at, Platform& platform,
                      const LineWriter& print) {
  const ScreeningPaths paths = ScreeningPaths::in_door_directory(config.door_directory());
  // The clock is read once: every step is judged at the time the first line
  // names.
  const std::string time = at ? *at : time_hh_mm(platform.wall_clock_now());
  const auto now = [&time] { return time; };
  print("Screening " + number.formatted() + ", long distance " + number.long_distance + ", at " +
        time + (at ? "" : " (the time of day now)"));
  const std::string formatted = number.formatted();
  StepPrinter printer(print, formatted);
  ScreeningResult result;
  try {
    result = screen_against_lists(paths, number, platform, now,
                                  [&printer](ScreeningStep&& step) { printer.step(step); });
  } catch (const FatalError& error) {
    print("The door ends here with the error: Tolvane: " + error.text() +
          (error.subject().empty() ? "" : ": " + clipped(error.subject(), kPathBound)));
    return 1;
  }
  printer.end();
  switch (result.verdict) {
    case ScreeningVerdict::kBlocked:
      print("Verdict: blocked. The door logs the number as blocked and refuses it.");
      return 0;
    case ScreeningVerdict::kNoDialWindow:
      print(
          "Verdict: no dialing window. The door logs an illegal dial time and refuses the "
          "number.");
      return 0;
    case ScreeningVerdict::kAlreadyVerified:
      print(
          "Verdict: already verified. The door shows door text line 17 and returns the caller "
          "to the host.");
      return 0;
    case ScreeningVerdict::kAllowed:
      break;
  }
  print("zelkver: " + formatted + " is not listed");
  print("Verdict: allowed, by the rule of zelkal line " + std::to_string(result.rule.line) + ".");
  if (!dial_template_usable(result.rule.dial_template)) {
    print("The dial template " + quoted(result.rule.dial_template) +
          " cannot be filled: the door refuses the callback.");
    return 0;
  }
  print("Dial command: at" + clipped(prepare_dial_string(result.rule.dial_template, number)));
  return 0;
}

}  // namespace tolvane::check
