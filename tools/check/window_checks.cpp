// The dialing windows against the dial rules.
#include "window_checks.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <optional>
#include <utility>

#include "common/fatal_error.h"
#include "common/text.h"
#include "list_checks.h"

namespace tolvane::check {

namespace {

// The screening is run at every set of open windows for each rule's candidate
// numbers, and only for lists of up to this many rules and windows: each run
// reads the lists afresh, as the door does.
constexpr std::size_t kMostAnalysedRules = 100;
constexpr std::size_t kMostAnalysedWindows = 100;

bool is_hyphen_place(std::size_t i) {
  return i == 3 || i == 7;
}

std::string time_shown(const std::string& text) {
  return is_hh_mm(text) ? text : quoted(text);
}

// Stretches of consecutive clock texts, by their indices.
struct Stretch {
  std::size_t from = 0;
  std::size_t to = 0;
};

std::string stretch_text(const Stretch& s) {
  const auto& t = clock_texts();
  return s.from == s.to ? "at " + t[s.from] : "from " + t[s.from] + " to " + t[s.to];
}

std::string stretches_text(const std::vector<Stretch>& stretches) {
  std::string out;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (i > 0)
      out += i + 1 == stretches.size() ? " and " : ", ";
    out += stretch_text(stretches[i]);
  }
  return out;
}

void add_minute(std::vector<Stretch>& stretches, std::size_t minute) {
  if (!stretches.empty() && stretches.back().to + 1 == minute) {
    stretches.back().to = minute;
  } else {
    stretches.push_back({minute, minute});
  }
}

std::string and_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0)
      out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// "the rule of zelkal line 1", "the rules of zelkal lines 1 and 3".
std::string rules_text(const std::vector<std::size_t>& lines) {
  std::vector<std::string> numbers;
  for (std::size_t line : lines)
    numbers.push_back(std::to_string(line));
  return (lines.size() == 1 ? "the rule of zelkal line " : "the rules of zelkal lines ") +
         and_list(numbers);
}

bool compatible(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < kPatternWidth; ++i) {
    if (a[i] != '?' && b[i] != '?' && a[i] != b[i])
      return false;
  }
  return true;
}

Diagnostic group_unnamed(const ScreeningPaths& paths, const DialRule& rule) {
  return {paths.rules, rule.line, Severity::kError,
          "time group " + quoted(rule.time_group) +
              " is named by no window of zelktime: the rule is never chosen; fix: add a window "
              "of group " +
              quoted(rule.time_group) + " to zelktime, or give the rule on line " +
              std::to_string(rule.line) + " a group that zelktime names"};
}

// What one screening did with the rule under study.
struct Outcome {
  enum class Kind { kChosen, kOtherChosen, kWindowClosed, kListEnded, kBlocked };
  Kind kind = Kind::kOtherChosen;
  std::size_t line = 0;  // the other rule's, the window's or zelknal's line
  DialingWindow window;
  bool same_cause(const Outcome& o) const { return kind == o.kind && line == o.line; }
};

PhoneNumber phone_number_of(const std::string& formatted, const std::string& long_distance) {
  return {formatted.substr(0, 3), formatted.substr(4, 3), formatted.substr(8, 4), long_distance};
}

// Screens `formatted` at `now` with the door's screening core; nothing when the
// door would end with an error before the rule's fate is known.
// Which list's trailing empty line a screening read, ending the door.
struct ListEnds {
  bool rules = false;
  bool windows = false;
};

std::optional<Outcome> screen_for_rule(const ScreeningPaths& paths, const std::string& formatted,
                                       const DialRule& rule, const std::string& now,
                                       Platform& platform, ListEnds& ends) {
  std::optional<Outcome> outcome;
  const auto sink = [&](ScreeningStep&& step) {
    switch (step.kind) {
      case ScreeningStepKind::kBlockedMatch:
        outcome = Outcome{Outcome::Kind::kBlocked, step.line, {}};
        break;
      case ScreeningStepKind::kRuleChosen:
        outcome = step.rule.line == rule.line
                      ? Outcome{Outcome::Kind::kChosen, rule.line, step.window}
                      : Outcome{Outcome::Kind::kOtherChosen, step.rule.line, {}};
        break;
      case ScreeningStepKind::kWindowClosed:
        if (step.rule.line == rule.line)
          outcome = Outcome{Outcome::Kind::kWindowClosed, step.window.line, step.window};
        break;
      case ScreeningStepKind::kTimeListEnded:
        if (step.rule.line == rule.line)
          outcome = Outcome{Outcome::Kind::kListEnded, 0, {}};
        break;
      default:
        break;
    }
  };
  try {
    const ScreeningResult result = screen_against_lists(
        paths, phone_number_of(formatted, rule.long_distance), platform, [&now] { return now; },
        sink);
    if (!outcome && result.verdict == ScreeningVerdict::kNoDialWindow)
      outcome = Outcome{Outcome::Kind::kOtherChosen, 0, {}};
  } catch (const FatalError& error) {
    // Met after the rule's fate (zelkver read after the choice): that fate
    // stands; before it, the list's own check has reported the fault. The end
    // of a list read past its last record is told with the list's empty last
    // line: the rule's try, or an earlier one, found the time list ended.
    if (error.text() == error_text::kInputPastEnd) {
      ends.rules = ends.rules || error.subject() == paths.rules;
      ends.windows = ends.windows || error.subject() == paths.windows;
      if (!outcome && error.subject() == paths.windows)
        outcome = Outcome{Outcome::Kind::kListEnded, 0, {}};
    }
  }
  return outcome;
}

// The numbers to screen for a rule: one of every kind of number it matches that
// zelknal lets through, where a kind is the set of earlier rules of its flag
// that match it too (only those change what the rule's try meets). The first
// is the number that matches every earlier rule it can, the one the stretches
// are told for. `exhaustive` when every kind is there.
struct Candidates {
  std::vector<std::string> numbers;
  bool exhaustive = false;
};

// The most earlier rules whose combinations are tried.
constexpr std::size_t kMostEarlierRules = 6;

bool has_digit_at_free_place(std::string_view pattern, std::string_view merged) {
  for (std::size_t k = 0; k < kPatternWidth; ++k) {
    if (merged[k] == '?' && is_digit(pattern[k]))
      return true;
  }
  return false;
}

Candidates candidate_numbers(const std::vector<DialRule>& rules, const std::vector<bool>& usable,
                             std::size_t index, const BlockedPatterns& blocked) {
  const DialRule& rule = rules[index];
  const std::string own = rule.pattern.substr(0, kPatternWidth);
  std::vector<std::string> earlier;
  std::string described = own;
  for (std::size_t j = 0; j < index; ++j) {
    const DialRule& e = rules[j];
    if (!usable[j] || e.long_distance != rule.long_distance || !compatible(e.pattern, own))
      continue;
    earlier.push_back(e.pattern.substr(0, kPatternWidth));
    if (compatible(e.pattern, described)) {
      for (std::size_t k = 0; k < kPatternWidth; ++k) {
        if (described[k] == '?')
          described[k] = e.pattern[k];
      }
    }
  }
  for (std::size_t k = 0; k < kPatternWidth; ++k) {
    if (described[k] == '?')
      described[k] = is_hyphen_place(k) ? '-' : '0';
  }
  Candidates out;
  out.numbers.push_back(described);
  if (earlier.size() > kMostEarlierRules)
    return out;
  bool exhaustive = blocked.whole;
  for (std::size_t mask = 0; mask < (std::size_t{1} << earlier.size()); ++mask) {
    std::string merged = own;
    bool feasible = true;
    for (std::size_t j = 0; j < earlier.size() && feasible; ++j) {
      if ((mask & (std::size_t{1} << j)) == 0)
        continue;
      feasible = compatible(earlier[j], merged);
      for (std::size_t k = 0; k < kPatternWidth && feasible; ++k) {
        if (merged[k] == '?')
          merged[k] = earlier[j][k];
      }
    }
    if (!feasible)
      continue;
    // The patterns the number must not match: the other earlier rules (one
    // that fixes no free place matches every such number), and zelknal's.
    std::vector<const std::string*> avoid;
    for (std::size_t j = 0; j < earlier.size() && feasible; ++j) {
      if ((mask & (std::size_t{1} << j)) != 0 || !compatible(earlier[j], merged))
        continue;
      feasible = has_digit_at_free_place(earlier[j], merged);
      avoid.push_back(&earlier[j]);
    }
    if (!feasible)
      continue;
    for (const std::string& p : blocked.patterns) {
      if (compatible(p, merged))
        avoid.push_back(&p);
    }
    // A digit at each free place that no pattern to avoid has there misses
    // every such pattern with a digit at a free place; one without is matched
    // by every number of this kind, which zelknal then blocks whole.
    std::string number = merged;
    for (std::size_t k = 0; k < kPatternWidth; ++k) {
      if (number[k] != '?')
        continue;
      if (is_hyphen_place(k)) {
        number[k] = '-';
        continue;
      }
      std::bitset<10> used;
      for (const std::string* p : avoid) {
        if (is_digit((*p)[k]))
          used.set(static_cast<std::size_t>((*p)[k] - '0'));
      }
      char free_digit = 0;
      for (char d = '0'; d <= '9' && free_digit == 0; ++d) {
        if (!used.test(static_cast<std::size_t>(d - '0')))
          free_digit = d;
      }
      if (free_digit == 0) {
        exhaustive = false;  // every digit is some pattern's: not searched further
        free_digit = '0';
      }
      number[k] = free_digit;
    }
    const bool matched = std::any_of(avoid.begin(), avoid.end(), [&](const std::string* p) {
      return pattern_matches(*p, number);
    });
    if (matched)
      continue;  // a zelknal pattern blocks this kind whole, or the search fell short
    if (std::find(out.numbers.begin(), out.numbers.end(), number) == out.numbers.end())
      out.numbers.push_back(number);
  }
  out.exhaustive = exhaustive;
  return out;
}

// What the analysis found out about each window, to be told in its own message.
struct WindowNotes {
  std::vector<std::size_t> never_chosen;  // rules it leaves never chosen
  std::vector<std::pair<std::size_t, std::vector<Stretch>>> stopped;  // rules it stops at times
};

// What to do about a rule the reading of the lists passes by: the order to
// change, and the command that shows each step for its number.
std::string reorder_fix(const DialRule& rule, const std::string& number,
                        const std::string& at = "12:00") {
  return "put a window of group " + quoted(rule.time_group) +
         " ahead of the windows its try reads in zelktime, or the rule on zelkal line " +
         std::to_string(rule.line) +
         " ahead of the rules tried first (tolvane-check CONFIG --explain " + number + " " +
         clipped(rule.long_distance) + " --at " + at + " shows each step)";
}

std::string stretch_start(const Stretch& s) {
  return clock_texts()[s.from];
}

class Analysis {
 public:
  Analysis(const ScreeningPaths& paths, const RuleSet& rules, const WindowSet& windows,
           const BlockedPatterns& blocked, Platform& platform)
      : paths_(paths), rules_(rules), windows_(windows), blocked_(blocked), platform_(platform) {
    for (const DialingWindow& w : windows.windows) {
      std::vector<bool> open;
      bool ever = false;
      for (const std::string& t : clock_texts()) {
        open.push_back(window_open(w, t));
        ever = ever || open.back();
      }
      open_.push_back(std::move(open));
      ever_open_.push_back(ever);
    }
    notes_.resize(windows.windows.size());
    rules_end_.assign(clock_texts().size(), false);
    windows_end_.assign(clock_texts().size(), false);
  }

  bool ever_open(std::size_t w) const { return ever_open_[w]; }
  const WindowNotes& notes(std::size_t w) const { return notes_[w]; }
  // The times at which a screening read past the last record of zelkal, or of
  // zelktime, and so ended the door at an empty last line.
  const std::vector<bool>& rules_end() const { return rules_end_; }
  const std::vector<bool>& windows_end() const { return windows_end_; }

  // Analyses every usable rule; gives the rules' own diagnostics, or nothing
  // when a screening met an error of the lists.
  std::optional<std::vector<Diagnostic>> run() {
    std::vector<Diagnostic> out;
    for (std::size_t i = 0; i < rules_.rules.size(); ++i) {
      if (!rules_.usable[i])
        continue;
      if (!analyse_rule(i, out))
        return std::nullopt;
    }
    return out;
  }

 private:
  std::optional<std::size_t> window_index(std::size_t line) const {
    for (std::size_t w = 0; w < windows_.windows.size(); ++w) {
      if (windows_.windows[w].line == line)
        return w;
    }
    return std::nullopt;
  }

  bool is_never_open_window(const Outcome& o) const {
    if (o.kind != Outcome::Kind::kWindowClosed)
      return false;
    const auto w = window_index(o.line);
    return w && !ever_open_[*w];
  }

  // The outcome at every clock text for one number: one screening per set of
  // open windows.
  std::optional<std::vector<Outcome>> outcomes_for(const std::string& number, const DialRule& rule,
                                                   bool stop_when_chosen) {
    std::map<std::vector<bool>, std::pair<Outcome, ListEnds>> memo;
    std::vector<Outcome> out;
    const auto& texts = clock_texts();
    for (std::size_t t = 0; t < texts.size(); ++t) {
      std::vector<bool> open;
      for (const auto& o : open_)
        open.push_back(o[t]);
      auto found = memo.find(open);
      if (found == memo.end()) {
        ListEnds ends;
        const auto outcome = screen_for_rule(paths_, number, rule, texts[t], platform_, ends);
        if (!outcome)
          return std::nullopt;
        found = memo.emplace(open, std::pair{*outcome, ends}).first;
      }
      out.push_back(found->second.first);
      rules_end_[t] = rules_end_[t] || found->second.second.rules;
      windows_end_[t] = windows_end_[t] || found->second.second.windows;
      if (stop_when_chosen && found->second.first.kind == Outcome::Kind::kChosen)
        break;
    }
    return out;
  }

  // The described number's fate at each time, cause by cause, with the
  // stretches at which each stops the rule.
  using Causes = std::vector<std::pair<Outcome, std::vector<Stretch>>>;

  // What screening a rule's candidate numbers found: the outcomes of the number
  // the stretches are told for (the first that zelknal lets through, none when
  // it blocks them all), which candidate that is, and whether the rule is chosen
  // for any of them at any time.
  struct Screened {
    std::optional<std::vector<Outcome>> first;
    std::size_t told = 0;
    bool chosen = false;
  };

  bool analyse_rule(std::size_t index, std::vector<Diagnostic>& out) {
    const DialRule& rule = rules_.rules[index];
    const std::vector<std::size_t> group = group_windows(rule);
    if (group.empty()) {
      out.push_back(group_unnamed(paths_, rule));
      return true;
    }
    if (std::none_of(group.begin(), group.end(), [&](std::size_t w) { return ever_open_[w]; })) {
      // Told in the message of each of its windows, which are never open.
      for (std::size_t w : group)
        notes_[w].never_chosen.push_back(rule.line);
      return true;
    }
    const Candidates candidates = candidate_numbers(rules_.rules, rules_.usable, index, blocked_);
    const std::optional<Screened> screened = screen_candidates(candidates, rule);
    if (!screened)
      return false;
    if (!screened->first) {
      // A pattern that blocks every number is told at zelknal, once.
      if (candidates.exhaustive && !blocked_.every_number) {
        out.push_back(
            {paths_.rules, rule.line, Severity::kError,
             rule_text(rule) +
                 " is never chosen: zelknal blocks every number it matches; fix: delete the rule "
                 "on line " +
                 std::to_string(rule.line) + ", or narrow the zelknal pattern that blocks them"});
      }
      return true;
    }
    const std::vector<bool> group_open = open_at_any(group);
    const std::string& described = candidates.numbers[screened->told];
    if (!screened->chosen && candidates.exhaustive) {
      report_never_chosen(rule, causes_when_open(*screened->first, group_open), described, out);
    } else {
      report_trapped_stretches(rule, *screened->first, group_open, described, out);
    }
    return true;
  }

  // The windows of the rule's time group, by index.
  std::vector<std::size_t> group_windows(const DialRule& rule) const {
    std::vector<std::size_t> group;
    for (std::size_t w = 0; w < windows_.windows.size(); ++w) {
      if (windows_.windows[w].time_group == rule.time_group)
        group.push_back(w);
    }
    return group;
  }

  // At each clock text, whether one of the windows is open.
  std::vector<bool> open_at_any(const std::vector<std::size_t>& windows) const {
    std::vector<bool> open(clock_texts().size(), false);
    for (std::size_t t = 0; t < open.size(); ++t) {
      for (std::size_t w : windows)
        open[t] = open[t] || open_[w][t];
    }
    return open;
  }

  // Screens the candidates: the first in full, the others only until the rule
  // is chosen. Nothing when a screening met an error of the lists.
  std::optional<Screened> screen_candidates(const Candidates& candidates, const DialRule& rule) {
    const auto is_chosen = [](const Outcome& o) { return o.kind == Outcome::Kind::kChosen; };
    const auto is_blocked = [](const Outcome& o) { return o.kind == Outcome::Kind::kBlocked; };
    Screened screened;
    for (std::size_t c = 0; c < candidates.numbers.size() && !(screened.chosen && screened.first);
         ++c) {
      const bool full = !screened.first;
      const auto outcomes = outcomes_for(candidates.numbers[c], rule, !full);
      if (!outcomes)
        return std::nullopt;
      screened.chosen =
          screened.chosen || std::any_of(outcomes->begin(), outcomes->end(), is_chosen);
      if (full && !std::all_of(outcomes->begin(), outcomes->end(), is_blocked)) {
        screened.first = outcomes;
        screened.told = c;
      }
    }
    return screened;
  }

  // The number's fate at each time a window of the rule's group is open and the
  // rule is not chosen, cause by cause.
  static Causes causes_when_open(const std::vector<Outcome>& outcomes,
                                 const std::vector<bool>& group_open) {
    Causes causes;
    for (std::size_t t = 0; t < outcomes.size(); ++t) {
      const Outcome& o = outcomes[t];
      if (!group_open[t] || o.kind == Outcome::Kind::kChosen)
        continue;
      auto found = std::find_if(causes.begin(), causes.end(),
                                [&](const auto& c) { return c.first.same_cause(o); });
      if (found == causes.end()) {
        causes.push_back({o, {}});
        found = causes.end() - 1;
      }
      add_minute(found->second, t);
    }
    return causes;
  }

  // A rule never chosen for any number it matches: told in the messages of the
  // never-open windows that alone stop it, else here, with every cause.
  void report_never_chosen(const DialRule& rule, const Causes& causes, const std::string& described,
                           std::vector<Diagnostic>& out) {
    const auto never_open = [&](const auto& c) { return is_never_open_window(c.first); };
    if (!causes.empty() && std::all_of(causes.begin(), causes.end(), never_open)) {
      for (const auto& c : causes)
        notes_[*window_index(c.first.line)].never_chosen.push_back(rule.line);
      return;
    }
    // A never-open window that stops the rule whenever no earlier rule is
    // chosen, or zelknal blocks the number, is the one mistake: told in that
    // window's message with the stretches it stops the rule.
    const bool rest_expected = std::all_of(causes.begin(), causes.end(), [&](const auto& c) {
      return never_open(c) || c.first.kind == Outcome::Kind::kOtherChosen ||
             c.first.kind == Outcome::Kind::kBlocked;
    });
    if (std::any_of(causes.begin(), causes.end(), never_open) && rest_expected) {
      for (const auto& c : causes) {
        if (never_open(c))
          notes_[*window_index(c.first.line)].stopped.push_back({rule.line, c.second});
      }
      return;
    }
    std::string parts;
    for (const auto& [cause, stretches] : causes)
      parts += (parts.empty() ? "" : "; ") + cause_text(cause) + " " + stretches_text(stretches);
    out.push_back({paths_.rules, rule.line, Severity::kError,
                   rule_text(rule) +
                       " is never chosen at any time from 00:00 to 24:00: when a window of its "
                       "group is open, for " +
                       described + " " + parts + "; fix: " + reorder_fix(rule, described)});
  }

  // A rule chosen at some time: each stretch at which its try fails although a
  // window of its group is open, in time order.
  void report_trapped_stretches(const DialRule& rule, const std::vector<Outcome>& outcomes,
                                const std::vector<bool>& group_open, const std::string& described,
                                std::vector<Diagnostic>& out) {
    // The stretch being followed, whose cause is the outcome at its start.
    std::optional<Stretch> stretch;
    for (std::size_t t = 0; t < outcomes.size(); ++t) {
      const Outcome& o = outcomes[t];
      const bool trapped = group_open[t] && (o.kind == Outcome::Kind::kWindowClosed ||
                                             o.kind == Outcome::Kind::kListEnded);
      if (stretch && trapped && outcomes[stretch->from].same_cause(o)) {
        stretch->to = t;
        continue;
      }
      if (stretch)
        report_trapped(rule, outcomes[stretch->from], *stretch, described, out);
      stretch.reset();
      if (trapped)
        stretch = Stretch{t, t};
    }
    if (stretch)
      report_trapped(rule, outcomes[stretch->from], *stretch, described, out);
  }

  // One stretch at which the rule's try fails: a never-open window's is told in
  // that window's message, any other here.
  void report_trapped(const DialRule& rule, const Outcome& cause, const Stretch& stretch,
                      const std::string& described, std::vector<Diagnostic>& out) {
    if (is_never_open_window(cause)) {
      auto& stopped = notes_[*window_index(cause.line)].stopped;
      if (stopped.empty() || stopped.back().first != rule.line)
        stopped.push_back({rule.line, {}});
      stopped.back().second.push_back(stretch);
      return;
    }
    const std::string why =
        cause.kind == Outcome::Kind::kListEnded
            ? "the earlier rules' tries have used up zelktime, so its try finds the time list ended"
            : "its try reads the " + window_text(cause.window) + ", closed then";
    out.push_back({paths_.rules, rule.line, Severity::kWarning,
                   rule_text(rule) + " is not chosen " + stretch_text(stretch) +
                       " although a window of its group is open then: for " + described + " " +
                       why + "; fix: " + reorder_fix(rule, described, stretch_start(stretch))});
  }
  std::string cause_text(const Outcome& o) const {
    switch (o.kind) {
      case Outcome::Kind::kWindowClosed:
        if (is_never_open_window(o))
          return "its try reads the window of zelktime line " + std::to_string(o.line) +
                 ", which is never open";
        return "its try reads the " + window_text(o.window) + ", closed then";
      case Outcome::Kind::kListEnded:
        return "the earlier rules' tries have used up zelktime";
      case Outcome::Kind::kOtherChosen:
        return o.line == 0
                   ? "no rule is chosen"
                   : "the rule of zelkal line " + std::to_string(o.line) + " is chosen first";
      case Outcome::Kind::kBlocked:
        return "zelknal line " + std::to_string(o.line) + " blocks it";
      case Outcome::Kind::kChosen:
        break;
    }
    return {};
  }

  const ScreeningPaths& paths_;
  const RuleSet& rules_;
  const WindowSet& windows_;
  const BlockedPatterns& blocked_;
  Platform& platform_;
  std::vector<std::vector<bool>> open_;
  std::vector<bool> ever_open_;
  std::vector<WindowNotes> notes_;
  std::vector<bool> rules_end_;
  std::vector<bool> windows_end_;
};

const char* const kEmptyLastLine =
    "empty line (or blanks) after the last record: the door reads it as the start of another "
    "record and ends with \"Input past end of file\" ";

std::string stretches_of(const std::vector<bool>& at) {
  std::vector<Stretch> stretches;
  for (std::size_t t = 0; t < at.size(); ++t) {
    if (at[t])
      add_minute(stretches, t);
  }
  return stretches_text(stretches);
}

// Whether every number reaches a rule of zelkal, whatever its long-distance
// answer: a usable rule that matches every number for Y and one for N.
bool every_number_has_a_rule(const RuleSet& rules) {
  bool yes = false;
  bool no = false;
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    if (!rules.usable[i] || !matches_every_number(rules.rules[i].pattern))
      continue;
    yes = yes || rules.rules[i].long_distance == "Y";
    no = no || rules.rules[i].long_distance == "N";
  }
  return yes && no;
}

// What to do about a list's trailing empty line: delete it, unless the list
// says otherwise (CR CR LF line ends left it).
std::string trailing_fix(std::size_t line, const std::string& fix, const char* list) {
  return "; fix: " + (fix.empty() ? "delete the empty last line of " + std::string(list) +
                                        " (line " + std::to_string(line) + ")"
                                  : fix);
}

// The trailing empty lines, told with the times the analysis found a screening
// reads them.
void report_reached_trailing_lines(const ScreeningPaths& paths, const RuleSet& rules,
                                   const WindowSet& windows, const Analysis& analysis,
                                   CheckReport& report) {
  if (rules.trailing_empty_line) {
    const bool some_time = std::find(analysis.rules_end().begin(), analysis.rules_end().end(),
                                     true) != analysis.rules_end().end();
    const bool unmatched = !every_number_has_a_rule(rules);
    if (some_time || unmatched) {
      std::string when = "whenever no rule is chosen for a number: ";
      if (unmatched)
        when += "at any time for a number that no rule matches";
      if (unmatched && some_time)
        when += ", and ";
      if (some_time)
        when += stretches_of(analysis.rules_end()) + " for numbers the rules match";
      report.warning(paths.rules, *rules.trailing_empty_line,
                     kEmptyLastLine + when +
                         trailing_fix(*rules.trailing_empty_line, rules.trailing_fix, "zelkal"));
    }
  }
  if (windows.trailing_empty_line &&
      std::find(analysis.windows_end().begin(), analysis.windows_end().end(), true) !=
          analysis.windows_end().end()) {
    report.warning(
        paths.windows, *windows.trailing_empty_line,
        kEmptyLastLine + std::string("when the rules' tries read past the last window: ") +
            stretches_of(analysis.windows_end()) +
            trailing_fix(*windows.trailing_empty_line, windows.trailing_fix, "zelktime"));
  }
}

// Why a window is never open, beyond the rule of strict comparison.
std::string never_open_hint(const DialingWindow& w) {
  if (!is_hh_mm(w.start) || !is_hh_mm(w.end))
    return " (times are written hh:mm, with leading zeros)";
  if (w.end <= w.start)
    return " (its end is not after its start: a window across midnight is written as two "
           "windows of one group)";
  return "";
}

std::string never_open_message(const DialingWindow& w, const WindowNotes* notes) {
  std::string message = "the window of group " + quoted(w.time_group) + " from " + quoted(w.start) +
                        " to " + quoted(w.end) +
                        " is never open: no time from 00:00 to 24:00 lies strictly between its "
                        "start and its end in the door's text comparison" +
                        never_open_hint(w);
  std::string fix = "; fix: write the times on zelktime line " + std::to_string(w.line) +
                    " as hh:mm, the start before the end";
  if (is_hh_mm(w.start) && is_hh_mm(w.end) && w.end < w.start) {
    // The door reads zelktime forward only: the rule's first try uses up the
    // morning window, so a copy of the rule right after it reads the evening one.
    fix = "; fix: in place of zelktime line " + std::to_string(w.line) + " write the window " +
          quoted(w.time_group + ",00:00," + w.end) + " and right after it " +
          quoted(w.time_group + "," + w.start + ",24:00") +
          ", and in zelkal write each rule of group " + quoted(w.time_group) +
          " twice, the copy right after it (the door reads the windows forward only: the copy's "
          "try reads the second one)";
  }
  if (notes == nullptr || (notes->never_chosen.empty() && notes->stopped.empty()))
    return message + fix;
  std::vector<std::string> parts;
  if (!notes->never_chosen.empty()) {
    parts.push_back(rules_text(notes->never_chosen) + (notes->never_chosen.size() == 1
                                                           ? ", which is then never chosen"
                                                           : ", which are then never chosen"));
  }
  for (const auto& [line, stretches] : notes->stopped) {
    parts.push_back(rules_text({line}) + " " + stretches_text(stretches) +
                    ", when a window of its group is open");
  }
  return message + "; it stops " + and_list(parts) + fix;
}

void report_window(const DialingWindow& w, const std::vector<bool>& open, bool ever_open,
                   const WindowNotes* notes, const std::string& path, CheckReport& report) {
  if (!ever_open) {
    report.error(path, w.line, never_open_message(w, notes));
    return;
  }
  const bool start_odd = !is_hh_mm(w.start);
  const bool end_odd = !is_hh_mm(w.end);
  if (!start_odd && !end_odd)
    return;
  std::vector<Stretch> stretches;
  for (std::size_t t = 0; t < open.size(); ++t) {
    if (open[t])
      add_minute(stretches, t);
  }
  const bool all_day = std::all_of(open.begin(), open.end(), [](bool b) { return b; });
  std::string what = start_odd && end_odd
                         ? "start " + quoted(w.start) + " and end " + quoted(w.end) + " are"
                     : start_odd ? "start " + quoted(w.start) + " is"
                                 : "end " + quoted(w.end) + " is";
  report.warning(path, w.line,
                 what + " not written hh:mm: in the door's text comparison the window of group " +
                     quoted(w.time_group) + " is open " + stretches_text(stretches) +
                     (all_day ? ", all day" : "") + "; fix: write the times on zelktime line " +
                     std::to_string(w.line) + " as hh:mm, with leading zeros");
}

// The rules whose time group no window names, when the rules are not screened.
std::vector<Diagnostic> group_findings(const ScreeningPaths& paths, const RuleSet& rules,
                                       const WindowSet& windows) {
  std::vector<Diagnostic> out;
  for (std::size_t i = 0; i < rules.rules.size(); ++i) {
    const DialRule& rule = rules.rules[i];
    if (!rules.usable[i])
      continue;
    const bool named =
        std::any_of(windows.windows.begin(), windows.windows.end(),
                    [&](const DialingWindow& w) { return w.time_group == rule.time_group; });
    if (!named)
      out.push_back(group_unnamed(paths, rule));
  }
  return out;
}

}  // namespace

void report_trailing_lines(const ScreeningPaths& paths, const RuleSet* rules,
                           const WindowSet* windows, CheckReport& report) {
  if (rules != nullptr && rules->trailing_empty_line) {
    report.warning(paths.rules, *rules->trailing_empty_line,
                   kEmptyLastLine + std::string("whenever no rule is chosen for a number") +
                       trailing_fix(*rules->trailing_empty_line, rules->trailing_fix, "zelkal"));
  }
  if (windows != nullptr && windows->trailing_empty_line) {
    report.warning(
        paths.windows, *windows->trailing_empty_line,
        kEmptyLastLine + std::string("whenever the rules' tries read past the last window") +
            trailing_fix(*windows->trailing_empty_line, windows->trailing_fix, "zelktime"));
  }
}

bool is_hh_mm(std::string_view text) {
  if (text.size() != 5 || text[2] != ':' || !is_digit(text[0]) || !is_digit(text[1]) ||
      !is_digit(text[3]) || !is_digit(text[4]))
    return false;
  if (text == "24:00")
    return true;
  return text.substr(0, 2) <= "23" && text[3] <= '5';
}

const std::vector<std::string>& clock_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int h = 0; h < 24; ++h) {
      for (int m = 0; m < 60; ++m) {
        std::string t = "00:00";
        t[0] = static_cast<char>('0' + h / 10);
        t[1] = static_cast<char>('0' + h % 10);
        t[3] = static_cast<char>('0' + m / 10);
        t[4] = static_cast<char>('0' + m % 10);
        out.push_back(t);
      }
    }
    out.push_back("24:00");
    return out;
  }();
  return texts;
}

std::string rule_text(const DialRule& rule) {
  return "rule " + quoted(rule.pattern) + " (" + clipped(rule.long_distance) + ", group " +
         quoted(rule.time_group) + ")";
}

std::string window_text(const DialingWindow& window) {
  return "window of group " + quoted(window.time_group) + " from " + time_shown(window.start) +
         " to " + time_shown(window.end) + " (zelktime line " + std::to_string(window.line) + ")";
}

void check_windows(const ScreeningPaths& paths, const RuleSet* rules, const WindowSet& windows,
                   const BlockedPatterns& blocked, CheckContext& ctx) {
  std::optional<Analysis> analysis;
  std::vector<Diagnostic> rule_findings;
  if (rules != nullptr && windows.whole) {
    const bool small =
        rules->rules.size() <= kMostAnalysedRules && windows.windows.size() <= kMostAnalysedWindows;
    if (rules->whole && !small) {
      ctx.report.warning(paths.rules, 0,
                         "with " + plural(rules->rules.size(), "rule") + " and " +
                             plural(windows.windows.size(), "window") +
                             ", more than the checker screens minute by minute (" +
                             std::to_string(kMostAnalysedRules) +
                             " of each), the rules are not tried against the windows; fix: check "
                             "the numbers that matter with tolvane-check CONFIG --explain "
                             "AAA-PPP-SSSS Y|N --at HH:MM");
    }
    if (rules->whole && small) {
      analysis.emplace(paths, *rules, windows, blocked, ctx.platform);
      if (auto found = analysis->run()) {
        rule_findings = std::move(*found);
      } else {
        analysis.reset();
      }
    }
    if (!analysis)
      rule_findings = group_findings(paths, *rules, windows);
  }
  if (analysis) {
    report_reached_trailing_lines(paths, *rules, windows, *analysis, ctx.report);
  } else {
    report_trailing_lines(paths, rules, &windows, ctx.report);
  }
  for (std::size_t w = 0; w < windows.windows.size(); ++w) {
    const DialingWindow& window = windows.windows[w];
    std::vector<bool> open;
    bool ever = false;
    for (const std::string& t : clock_texts()) {
      open.push_back(window_open(window, t));
      ever = ever || open.back();
    }
    report_window(window, open, ever, analysis ? &analysis->notes(w) : nullptr, paths.windows,
                  ctx.report);
  }
  for (Diagnostic& d : rule_findings)
    ctx.report.add(std::move(d));
}

}  // namespace tolvane::check
