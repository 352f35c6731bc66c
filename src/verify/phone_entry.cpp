// Number entry: the introduction, the three part questions, the long-distance
// question and the confirmation with its re-enter / abort / continue answer.
//
// Every question has its own small attempt counter, and the rules differ: a part
// question and the long-distance question end the run when their prompt would be
// shown a third time (so at most two answers are read), while the confirmation
// reads up to three answers without showing its question again. Only answers of
// digits reach a part, so the number and the dial string made from it never
// carry anything else the caller typed.
#include "verify/phone_entry.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "caller_io/line_input.h"
#include "common/text.h"
#include "door/door_text.h"
#include "platform/console.h"

namespace tolvane {
namespace {

// A prompt is shown at most twice with an answer read after it; the third
// showing ends the run.
constexpr int kPromptTries = 2;
// The confirmation examines at most three answers.
constexpr int kChoiceTries = 3;

constexpr std::string_view kWrongLongDistance = "Answer Y or N";

// Console: a blank line, the text and one blank, open. Caller: crlf, the text,
// one blank.
void show_prompt(DoorRun& run, std::string_view text) {
  run.show_both(std::string(text) + " ", {.before = 1, .ended = false},
                {.before = 1, .ended = false});
}

void show_introduction(DoorRun& run) {
  run.show_both(run.text(DoorTextLine::kIntroduction), {.before = 1}, {.before = 1});
}

// The console shows the text with a trailing blank, the caller without it.
void show_wrong_long_distance(DoorRun& run) {
  run.show_both(std::string(kWrongLongDistance) + " ", kWrongLongDistance,
                {.before = 1, .after = 1}, {.before = 1});
}

void show_confirmation(DoorRun& run, std::string_view confirmation) {
  run.show_both(confirmation, {.before = 2, .after = 1}, {.before = 1});
  // The question follows the confirmation's line end directly, open.
  run.show_both(run.text(DoorTextLine::kChoiceQuestion) + " ", {.ended = false}, {.ended = false});
}

// The line end after an answer of R, A or C.
void show_reaction(DoorRun& run) {
  run.show_both("");
}

// Whether an answer to a part question counts: only the digits 0 to 9, and a
// number value other than 0. For a text of digits alone the value is 0 exactly
// when every digit is 0, so the test is made on the digits themselves: an answer
// of hundreds of digits, whose value lies beyond double precision, is judged
// like any other (non-zero when it holds a digit other than 0).
bool counts_as_part(std::string_view answer) {
  if (answer.empty())
    return false;
  for (const char c : answer) {
    if (c < '0' || c > '9')
      return false;
  }
  return answer.find_first_not_of('0') != std::string_view::npos;
}

// One part question. Gives the part's first `width` digits, or nothing when the
// prompt comes round a third time (the run ends; no answer is read for it).
std::optional<std::string> ask_part(DoorRun& run, DoorTextLine prompt_line, std::size_t width) {
  int attempts = 0;
  std::string collected;
  for (;;) {
    show_prompt(run, run.text(prompt_line));
    if (++attempts > kPromptTries)
      return std::nullopt;
    const std::string answer = read_caller_line(run.link);
    if (!counts_as_part(answer))
      continue;
    // A part may come in pieces (2, then 12) or all at once with digits to spare.
    collected += answer;
    if (collected.size() >= width)
      return collected.substr(0, width);
  }
}

struct LongDistanceAnswer {
  std::string answer;  // "Y" or "N"
  DoorTextLine tail_line;
};

std::optional<LongDistanceAnswer> ask_long_distance(DoorRun& run) {
  int attempts = 0;
  for (;;) {
    show_prompt(run, run.text(DoorTextLine::kLongDistancePrompt));
    if (++attempts > kPromptTries)
      return std::nullopt;
    const std::string choice = upper_case(read_caller_line(run.link).substr(0, 1));
    if (choice == "Y")
      return LongDistanceAnswer{"Y", DoorTextLine::kLongDistanceTail};
    if (choice == "N")
      return LongDistanceAnswer{"N", DoorTextLine::kLocalTail};
    show_wrong_long_distance(run);
  }
}

enum class EntryStep { kRestart, kEndRun, kContinue };

// One pass from the introduction to the caller's choice; fills `number` as it
// goes.
EntryStep enter_once(DoorRun& run, PhoneNumber& number) {
  number = PhoneNumber{};
  show_introduction(run);

  auto area_code = ask_part(run, DoorTextLine::kAreaCodePrompt, 3);
  if (!area_code)
    return EntryStep::kEndRun;
  number.area_code = std::move(*area_code);
  auto exchange = ask_part(run, DoorTextLine::kExchangePrompt, 3);
  if (!exchange)
    return EntryStep::kEndRun;
  number.exchange = std::move(*exchange);
  auto line_number = ask_part(run, DoorTextLine::kLineNumberPrompt, 4);
  if (!line_number)
    return EntryStep::kEndRun;
  number.line_number = std::move(*line_number);
  const auto long_distance = ask_long_distance(run);
  if (!long_distance)
    return EntryStep::kEndRun;
  number.long_distance = long_distance->answer;

  const std::string confirmation = run.text(DoorTextLine::kConfirmationHead) + " " +
                                   number.area_code + " " + number.exchange + " " +
                                   number.line_number + " " + run.text(long_distance->tail_line);
  show_confirmation(run, confirmation);

  // The question is shown once; every answer read is examined.
  for (int attempts = 1; attempts <= kChoiceTries; ++attempts) {
    const std::string choice = upper_case(read_caller_line(run.link).substr(0, 1));
    if (choice == "R") {
      show_reaction(run);
      return EntryStep::kRestart;
    }
    if (choice == "A") {
      show_reaction(run);
      run.log_entry(log_entry::aborted(run.now(), number));
      return EntryStep::kEndRun;
    }
    if (choice == "C") {
      show_reaction(run);
      return EntryStep::kContinue;
    }
  }
  return EntryStep::kEndRun;
}

}  // namespace

std::optional<PhoneNumber> enter_phone_number(DoorRun& run) {
  PhoneNumber number;
  for (;;) {
    // Re-entering drops everything typed so far and starts every counter afresh.
    switch (enter_once(run, number)) {
      case EntryStep::kRestart:
        continue;
      case EntryStep::kEndRun:
        return std::nullopt;
      case EntryStep::kContinue:
        return number;
    }
  }
}

}  // namespace tolvane
