// Fuzz target of the comma-list field reader and of the screening of a number
// against arbitrary zelknal, zelkal, zelktime and zelkver contents.
//
// Input: 16 header bytes, then the four list files separated by "%%%%" (a file
// the input does not reach is missing). Header: 10 bytes for the number's
// digits, 1 for the long-distance answer (odd: Y), 4 for the time of day hhmm,
// 1 for the field reader's buffer size (1 to 64 bytes, so that every field rule
// meets a refill).
//
// Each comma list is read field by field with the small buffer and with the
// default one, and both readings are compared with a plain reading of the field
// rules over the file's bytes. Then the screening runs on the four files at the
// given time: its only errors may be "File not found", "Input past end of file"
// and, for a zelkal field longer than the door keeps, "Path/File access error",
// and its verdict must agree with its own trace.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "common/files.h"
#include "door/phone_number.h"
#include "sim/sim_platform.h"
#include "support/fuzz_support.h"
#include "support/traced_screening.h"
#include "verify/dial_string.h"
#include "verify/list_field_reader.h"
#include "verify/screening.h"

namespace tolvane::fuzz {
namespace {

using test_support::InputCursor;
using test_support::ScratchDir;
using test_support::screen_keeping_steps;
using test_support::shown;
using test_support::TracedScreening;

const char* const kListNames[] = {"zelknal", "zelkal", "zelktime", "zelkver"};
constexpr std::string_view kSeparator = "%%%%";

// ASCII digits stay themselves, any other byte becomes some digit.
char digit(std::uint8_t b, int range) {
  return static_cast<char>('0' + (b % 10 + 2) % 10 % range);
}

struct ExpectedField {
  std::string text;
  bool quoted = false;
  bool cut = false;
  FieldEnd end = FieldEnd::kEndOfFile;
};

struct ExpectedList {
  std::vector<ExpectedField> fields;
  bool cut_short = false;  // only blanks after the last field: a field begun, none read
};

// The fields of a comma list by the rules, over the bytes with NULs dropped and
// cut at the first Ctrl-Z.
ExpectedList expected_fields(std::string_view data) {
  std::string s;
  for (char c : data) {
    if (c == '\x1a') {
      break;
    }
    if (c != '\0') {
      s.push_back(c);
    }
  }
  ExpectedList list;
  std::vector<ExpectedField>& fields = list.fields;
  std::size_t pos = 0;
  const auto at = [&](std::size_t p) { return p < s.size() ? s[p] : -1; };
  for (;;) {
    const std::size_t begin = pos;
    while (at(pos) == ' ') {
      ++pos;
    }
    if (pos >= s.size()) {
      list.cut_short = pos > begin;
      return list;
    }
    ExpectedField f;
    if (s[pos] == '"') {
      f.quoted = true;
      const std::size_t close = s.find('"', pos + 1);
      if (close == std::string::npos) {
        f.text = s.substr(pos + 1);
        f.end = FieldEnd::kUnclosedQuote;
        pos = s.size();
      } else {
        f.text = s.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        while (at(pos) == ' ') {
          ++pos;
        }
        if (pos >= s.size()) {
          f.end = FieldEnd::kEndOfFile;
        } else if (s[pos] == ',') {
          ++pos;
          f.end = FieldEnd::kComma;
        } else if (s[pos] == '\r') {
          ++pos;
          f.end = FieldEnd::kLoneCr;
          if (at(pos) == '\n') {
            ++pos;
            f.end = FieldEnd::kCrLf;
          }
        } else {
          f.end = FieldEnd::kQuoteThenOther;
        }
      }
    } else {
      std::string text;
      for (;;) {
        if (pos >= s.size()) {
          f.end = FieldEnd::kEndOfFile;
          break;
        }
        const char c = s[pos++];
        if (c == ',') {
          f.end = FieldEnd::kComma;
          break;
        }
        if (c == '\r') {
          f.end = FieldEnd::kLoneCr;
          if (at(pos) == '\n') {
            ++pos;
            f.end = FieldEnd::kCrLf;
          }
          break;
        }
        if (c == '\n') {
          if (at(pos) == '\r') {
            ++pos;
          }
          continue;
        }
        text.push_back(c);
      }
      const std::size_t first = text.find_first_not_of(" \t");
      if (first == std::string::npos) {
        text.clear();
      } else {
        text.erase(0, first);
        text.erase(text.find_last_not_of(' ') + 1);
      }
      f.text = std::move(text);
    }
    // A text longer than the limit keeps one character more than it.
    if (f.text.size() > kMaxTextLength) {
      f.text.resize(kMaxTextLength + 1);
      f.cut = true;
    }
    fields.push_back(std::move(f));
  }
}

struct ReadList {
  std::vector<ListField> fields;
  bool cut_short = false;
};

// Every field until the end; a field begun where only blanks are left is cut
// short, and the file must then be at its end.
ReadList read_all(const std::string& path, std::size_t buffer_size) {
  ListFieldReader reader(open_for_reading(path), buffer_size);
  ReadList list;
  while (!reader.at_end()) {
    ListField field;
    if (!reader.read_field(field)) {
      FUZZ_CHECK(reader.at_end(), "a field cut short before the end of the file");
      list.cut_short = true;
      break;
    }
    list.fields.push_back(std::move(field));
  }
  ListField none;
  FUZZ_CHECK(!reader.read_field(none), "a field was read after at_end");
  return list;
}

void check_field_reader(const std::string& path, std::string_view data, std::size_t small) {
  const ExpectedList expected_list = expected_fields(data);
  const ReadList a_list = read_all(path, small);
  const ReadList b_list = read_all(path, ListFieldReader::kBufferSize);
  FUZZ_CHECK(
      a_list.cut_short == expected_list.cut_short && b_list.cut_short == expected_list.cut_short,
      "trailing blanks judged differently");
  const std::vector<ExpectedField>& expected = expected_list.fields;
  const std::vector<ListField>& a = a_list.fields;
  const std::vector<ListField>& b = b_list.fields;
  FUZZ_CHECK(a.size() == expected.size() && b.size() == expected.size(),
             "field count " + std::to_string(a.size()) + " / " + std::to_string(b.size()) +
                 ", expected " + std::to_string(expected.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string where = "field " + std::to_string(i + 1) + " of " + path + ": ";
    FUZZ_CHECK(a[i].text == expected[i].text && b[i].text == expected[i].text,
               where + "\"" + shown(a[i].text) + "\" / \"" + shown(b[i].text) + "\", expected \"" +
                   shown(expected[i].text) + "\"");
    FUZZ_CHECK(a[i].quoted == expected[i].quoted && b[i].quoted == expected[i].quoted,
               where + "quoted differs");
    FUZZ_CHECK(a[i].cut == expected[i].cut && b[i].cut == expected[i].cut, where + "cut differs");
    FUZZ_CHECK(a[i].end == expected[i].end && b[i].end == expected[i].end,
               where + "end " + std::to_string(static_cast<int>(a[i].end)) + " / " +
                   std::to_string(static_cast<int>(b[i].end)) + ", expected " +
                   std::to_string(static_cast<int>(expected[i].end)));
    FUZZ_CHECK(a[i].line == b[i].line, where + "line differs between buffer sizes");
  }
  // The dial string keeps the template's length less its first two characters,
  // whatever the template holds.
  const PhoneNumber number{"212", "555", "1234", "N"};
  for (const ListField& f : a) {
    const std::string dial = prepare_dial_string(f.text, number);
    FUZZ_CHECK(dial.size() == (f.text.size() < 2 ? 0 : f.text.size() - 2), "dial string length");
  }
}

void check_verdict(const TracedScreening& result, const PhoneNumber& number) {
  const std::string formatted = number.formatted();
  for (const ScreeningStep& step : result.trace) {
    switch (step.kind) {
      case ScreeningStepKind::kWindowClosed:
        FUZZ_CHECK(!window_open(step.window, step.now),
                   "a window open at its try counted as closed");
        break;
      case ScreeningStepKind::kWindowPassedOver:
        FUZZ_CHECK(
            window_open(step.window, step.now) && step.window.time_group != step.rule.time_group,
            "a window passed over that was closed or of the rule's group");
        break;
      case ScreeningStepKind::kFlagDiffers:
        FUZZ_CHECK(step.rule.long_distance != number.long_distance,
                   "flag said to differ but equal");
        break;
      default:
        break;
    }
    if (step.kind != ScreeningStepKind::kBlockedMatch &&
        step.kind != ScreeningStepKind::kVerifiedMatch) {
      FUZZ_CHECK(pattern_matches(step.rule.pattern, formatted), "a rule tried that does not match");
    }
  }
  switch (result.verdict) {
    case ScreeningVerdict::kBlocked:
      FUZZ_CHECK(!result.trace.empty() &&
                     result.trace.back().kind == ScreeningStepKind::kBlockedMatch &&
                     pattern_matches(result.trace.back().text, formatted),
                 "blocked without a matching zelknal line");
      break;
    case ScreeningVerdict::kNoDialWindow:
      for (const ScreeningStep& step : result.trace) {
        FUZZ_CHECK(step.kind != ScreeningStepKind::kRuleChosen,
                   "a rule chosen, yet no dial window");
      }
      break;
    case ScreeningVerdict::kAllowed:
    case ScreeningVerdict::kAlreadyVerified: {
      bool chosen = false;
      for (const ScreeningStep& step : result.trace) {
        if (step.kind == ScreeningStepKind::kRuleChosen) {
          chosen = step.rule.pattern == result.rule.pattern &&
                   step.window.time_group == result.rule.time_group &&
                   window_open(step.window, step.now);
        }
      }
      FUZZ_CHECK(chosen, "no open window of the chosen rule's group in the trace");
      FUZZ_CHECK(pattern_matches(result.rule.pattern, formatted) &&
                     result.rule.long_distance == number.long_distance,
                 "the chosen rule does not apply to the number");
      if (result.verdict == ScreeningVerdict::kAlreadyVerified) {
        FUZZ_CHECK(result.trace.back().kind == ScreeningStepKind::kVerifiedMatch &&
                       result.trace.back().text == formatted,
                   "already verified without the number's zelkver record");
      }
      break;
    }
  }
}

void run(const std::uint8_t* bytes, std::size_t size) {
  InputCursor input(bytes, size);
  std::string digits;
  for (int i = 0; i < 10; ++i) {
    digits.push_back(digit(input.byte(), 10));
  }
  const PhoneNumber number{digits.substr(0, 3), digits.substr(3, 3), digits.substr(6, 4),
                           (input.byte() & 1) ? "Y" : "N"};
  std::string now;
  now.push_back(digit(input.byte(), 3));
  now.push_back(digit(input.byte(), 10));
  now.push_back(':');
  now.push_back(digit(input.byte(), 6));
  now.push_back(digit(input.byte(), 10));
  const std::size_t small_buffer = 1 + input.byte() % 64;

  // The four files in order; the last one reached takes the rest of the input.
  std::vector<std::string_view> parts;
  std::string_view rest = input.rest();
  for (;;) {
    const std::size_t cut = parts.size() < 3 ? rest.find(kSeparator) : std::string_view::npos;
    parts.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(cut + kSeparator.size());
  }
  const ScratchDir& dir = ScratchDir::get();
  for (std::size_t i = 0; i < 4; ++i) {
    if (i >= parts.size()) {
      dir.remove(kListNames[i]);
      continue;
    }
    const std::string path = dir.write(kListNames[i], parts[i]);
    if (i > 0) {
      check_field_reader(path, parts[i], small_buffer);
    }
  }

  const ScreeningPaths paths{dir.at("zelknal"), dir.at("zelkal"), dir.at("zelktime"),
                             dir.at("zelkver")};
  sim::SimPlatform platform;
  try {
    const TracedScreening result =
        screen_keeping_steps(paths, number, platform, [&now] { return now; });
    check_verdict(result, number);
  } catch (const FatalError& e) {
    const std::vector<ExpectedField> rule_fields =
        parts.size() > 1 ? expected_fields(parts[1]).fields : std::vector<ExpectedField>{};
    const bool long_rule_field = e.text() == error_text::kPathFileAccess &&
                                 std::any_of(rule_fields.begin(), rule_fields.end(),
                                             [](const ExpectedField& f) { return f.cut; });
    FUZZ_CHECK(e.text() == error_text::kFileNotFound || e.text() == error_text::kInputPastEnd ||
                   long_rule_field,
               "unexpected error from hostile lists: " + e.console_line());
    if (e.text() == error_text::kFileNotFound) {
      FUZZ_CHECK(parts.size() < 4, "\"File not found\" with all four lists present");
    }
  }
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::run(data, size);
  return 0;
}
