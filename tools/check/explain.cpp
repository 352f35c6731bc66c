// Explain mode: the screening of one number, step by step.
#include "explain.h"

#include <algorithm>

#include "common/date_time.h"
#include "common/fatal_error.h"
#include "verify/dial_string.h"
#include "verify/screening.h"

namespace tolvane::check {

namespace {

bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether some dial rule matched the number (each try of one leaves a step).
bool rule_matched(const ScreeningResult& result) {
  return std::any_of(result.trace.begin(), result.trace.end(), [](const ScreeningStep& s) {
    return s.kind != ScreeningStepKind::kBlockedMatch &&
           s.kind != ScreeningStepKind::kVerifiedMatch;
  });
}

}  // namespace

std::optional<PhoneNumber> parse_explain_number(std::string_view number,
                                                std::string_view long_distance) {
  if (number.size() != 12 || number[3] != '-' || number[7] != '-')
    return std::nullopt;
  PhoneNumber parsed{std::string(number.substr(0, 3)), std::string(number.substr(4, 3)),
                     std::string(number.substr(8, 4)), ""};
  if (!digits(parsed.area_code) || !digits(parsed.exchange) || !digits(parsed.line_number))
    return std::nullopt;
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
                      const std::optional<std::string>& at, Platform& platform, std::ostream& out) {
  const ScreeningPaths paths = ScreeningPaths::in_door_directory(config.door_directory());
  const auto now = [&]() -> std::string {
    return at ? *at : time_hh_mm(platform.wall_clock_now());
  };
  out << "Screening " << number.formatted() << ", long distance " << number.long_distance << ", at "
      << (at ? *at : "the time of day now") << "\n";
  ScreeningResult result;
  try {
    result = screen_against_lists(paths, number, platform, now);
  } catch (const FatalError& error) {
    out << "The door ends here with the error: " << error.console_line() << "\n";
    return 1;
  }
  const std::string formatted = number.formatted();
  const bool blocked = result.verdict == ScreeningVerdict::kBlocked;
  if (!blocked)
    out << "zelknal: no blocked pattern matches " << formatted << "\n";
  for (const ScreeningStep& step : result.trace) {
    if (step.kind == ScreeningStepKind::kVerifiedMatch) {
      continue;
    }
    out << describe_step(step) << "\n";
  }
  if (!blocked && !rule_matched(result)) {
    out << "zelkal: no rule matches " << formatted << "\n";
  }
  for (const ScreeningStep& step : result.trace) {
    if (step.kind == ScreeningStepKind::kVerifiedMatch)
      out << describe_step(step) << "\n";
  }
  switch (result.verdict) {
    case ScreeningVerdict::kBlocked:
      out << "Verdict: blocked. The door logs the number as blocked and refuses it.\n";
      return 0;
    case ScreeningVerdict::kNoDialWindow:
      out << "Verdict: no dialing window. The door logs an illegal dial time and refuses the "
             "number.\n";
      return 0;
    case ScreeningVerdict::kAlreadyVerified:
      out << "Verdict: already verified. The door shows door text line 17 and returns the "
             "caller to the host.\n";
      return 0;
    case ScreeningVerdict::kAllowed:
      break;
  }
  out << "zelkver: " << formatted << " is not listed\n";
  out << "Verdict: allowed, by the rule of zelkal line " << result.rule.line << ".\n";
  if (!dial_template_usable(result.rule.dial_template)) {
    out << "The dial template \"" << result.rule.dial_template
        << "\" cannot be filled: the door refuses the callback.\n";
    return 0;
  }
  out << "Dial command: at" << prepare_dial_string(result.rule.dial_template, number) << "\n";
  return 0;
}

}  // namespace tolvane::check
