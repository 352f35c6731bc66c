// Tests of number entry on the simulated platform, with the sample BBS's
// configuration, door text lines and a real activity log in a fresh directory:
// the exact bytes of a whole entry on both screens, the judging of part answers
// (hostile ones included), the long-distance and confirmation questions with
// their own attempt rules, re-entering, and the abort with its log entry.
#include "verify/phone_entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "door/door_text.h"
#include "sim/sim_platform.h"
#include "support/sample_bbs.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::SampleBbs;

constexpr int kPort = 1;
const std::string kCrlf = "\r\n";
const std::string kLogHeader = std::string(ActivityLog::kHeader) + kCrlf;

std::string text(int n) {
  return SampleBbs::zelktext_line(n);
}
// What the caller receives for a prompt (lines 5, 7, 9, 10).
std::string caller_prompt(int n) {
  return kCrlf + text(n) + " ";
}
const std::string kAreaPrompt = text(5) + " ";
const std::string kExchangePrompt = text(7) + " ";
const std::string kLinePrompt = text(9) + " ";
const std::string kLongDistancePrompt = text(10) + " ";
const std::string kChoiceQuestion = text(14) + " ";

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

bool all_digits(const std::string& part) {
  return part.find_first_not_of("0123456789") == std::string::npos;
}

// One caller answer: the pieces the modem delivers, each at once, then a
// carriage return. `after_prompt` names what the caller waits to see; empty: the
// answer comes one second after the previous one (the confirmation question is
// not shown again).
struct Answer {
  std::string after_prompt;
  std::vector<std::string> pieces;
};

// Typed one key at a time, like a person.
Answer typed(const std::string& prompt, const std::string& text) {
  Answer a{prompt, {}};
  for (const char c : text)
    a.pieces.emplace_back(1, c);
  return a;
}

// The rest of a valid entry after the area code.
std::vector<Answer> rest_of_entry() {
  return {typed(kExchangePrompt, "555"), typed(kLinePrompt, "1234"),
          typed(kLongDistancePrompt, "N"), typed(kChoiceQuestion, "C")};
}

// A door run past the new-user gate: the sample BBS's configuration and door
// text lines, the caller's user record and an open activity log.
class Entry {
 public:
  explicit Entry(bool local = false)
      : run_(sim_, DoorConfig::load(bbs_.config_path), bbs_.node_dir) {
    sim_.set_wall_clock({2024, 3, 7, 9, 5, 0, 0});
    ByteReader zelktext(open_for_reading(run_.config.door_file("zelktext")));
    run_.store.load(zelktext);
    run_.log = ActivityLog::open(sim_, bbs_.log_path);
    run_.record = UserRecord(std::string("JOHN SMITH") + std::string(15, ' '));
    if (local) {
      run_.link.open_local_only();
    } else {
      run_.link.open(kPort, 8, 0, 2400);
    }
  }

  void script(const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      std::vector<std::string> pieces = a.pieces;
      pieces.emplace_back("\r");
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string piece = pieces[i];
        auto send = [piece](SimPlatform& s) { s.peer_sends(kPort, piece); };
        if (i > 0) {
          sim_.after(0.2, send);
        } else if (a.after_prompt.empty()) {
          sim_.after(1.0, send);
        } else {
          sim_.when_caller_saw(a.after_prompt, 0.5, send);
        }
      }
    }
  }

  // The entry, then a wait while its last text leaves the line; `ended_at`
  // is when the entry itself returned.
  std::optional<PhoneNumber> enter(const std::vector<Answer>& answers) {
    script(answers);
    auto number = enter_phone_number(run_);
    ended_at_ = sim_.now_seconds();
    run_.link.wait_seconds(1);
    return number;
  }
  double ended_at() const { return ended_at_; }

  std::string log() const { return SampleBbs::read_file(bbs_.log_path); }
  SimPlatform& sim() { return sim_; }
  DoorRun& run() { return run_; }

 private:
  SampleBbs bbs_;
  SimPlatform sim_;
  DoorRun run_;
  double ended_at_ = 0;
};

TEST(PhoneEntry, ExactTextsOfOneWholeEntry) {
  Entry entry;
  const auto number = entry.enter({typed(kAreaPrompt, "212"), typed(kExchangePrompt, "555"),
                                   typed(kLinePrompt, "1234"), typed(kLongDistancePrompt, "n"),
                                   typed(kChoiceQuestion, "c")});
  ASSERT_TRUE(number);
  EXPECT_EQ(number->area_code, "212");
  EXPECT_EQ(number->exchange, "555");
  EXPECT_EQ(number->line_number, "1234");
  EXPECT_EQ(number->long_distance, "N");
  EXPECT_EQ(number->formatted(), "212-555-1234");

  const std::string confirmation = text(11) + " 212 555 1234 " + text(13);
  // Typed answers are echoed by the line input; the entry adds crlf only before
  // each prompt and around the introduction and the confirmation line.
  EXPECT_EQ(entry.sim().caller_received(),
            kCrlf + text(3) + kCrlf +                            // introduction
                caller_prompt(5) + "212" +                       //
                caller_prompt(7) + "555" +                       //
                caller_prompt(9) + "1234" +                      //
                caller_prompt(10) + "N" +                        //
                kCrlf + confirmation + kCrlf +                   //
                kChoiceQuestion + "C" + kCrlf);                  // the question, then the reaction
  EXPECT_EQ(entry.sim().console_text(), "\n" + text(3) + "\n" +  //
                                            "\n" + kAreaPrompt + "212" +  //
                                            "\n" + kExchangePrompt + "555" + "\n" + kLinePrompt +
                                            "1234" + "\n" + kLongDistancePrompt + "N" +  //
                                            "\n\n" + confirmation + "\n" +               //
                                            "\n" + kChoiceQuestion + "C" + "\n");
  EXPECT_EQ(entry.log(), kLogHeader);  // continuing logs nothing
  EXPECT_TRUE(entry.sim().script_done());
}

TEST(PhoneEntry, LongDistanceAnswerChoosesTheTail) {
  Entry entry;
  const auto number = entry.enter({typed(kAreaPrompt, "212"), typed(kExchangePrompt, "555"),
                                   typed(kLinePrompt, "1234"), typed(kLongDistancePrompt, "Y"),
                                   typed(kChoiceQuestion, "C")});
  ASSERT_TRUE(number);
  EXPECT_EQ(number->long_distance, "Y");
  EXPECT_NE(entry.sim().caller_received().find(kCrlf + text(11) + " 212 555 1234 " + text(12) +
                                               kCrlf + kChoiceQuestion),
            std::string::npos);
}

// Answers at the area-code prompt, then the rest of a valid entry.
struct AreaCodeCase {
  const char* name;
  std::vector<Answer> answers;
  std::optional<std::string> area_code;  // nothing: the run ends at the third showing
  std::size_t showings;                  // of the area-code prompt
};

Answer piece(const std::string& bytes) {
  return {kAreaPrompt, {bytes}};
}

TEST(PhoneEntry, AreaCodeAnswers) {
  const std::string nines(400, '9');
  const std::string zeros(400, '0');
  const std::vector<AreaCodeCase> cases = {
      {"0 is dropped", {typed(kAreaPrompt, "0"), typed(kAreaPrompt, "212")}, "212", 2},
      {"000 is dropped", {typed(kAreaPrompt, "000"), typed(kAreaPrompt, "212")}, "212", 2},
      {"letters are dropped", {typed(kAreaPrompt, "ABC"), typed(kAreaPrompt, "212")}, "212", 2},
      {"an empty answer is dropped", {typed(kAreaPrompt, ""), typed(kAreaPrompt, "212")}, "212", 2},
      {"012 is kept as typed", {typed(kAreaPrompt, "012")}, "012", 1},
      {"a leading blank", {typed(kAreaPrompt, " 212"), typed(kAreaPrompt, "212")}, "212", 2},
      {"a blank inside", {typed(kAreaPrompt, "2 12"), typed(kAreaPrompt, "212")}, "212", 2},
      {"a hyphen inside", {typed(kAreaPrompt, "21-2"), typed(kAreaPrompt, "212")}, "212", 2},
      {"a sign", {typed(kAreaPrompt, "-5"), typed(kAreaPrompt, "212")}, "212", 2},
      {"an exponent", {typed(kAreaPrompt, "1E3"), typed(kAreaPrompt, "212")}, "212", 2},
      {"a modem escape", {typed(kAreaPrompt, "+++"), typed(kAreaPrompt, "212")}, "212", 2},
      {"a command separator", {typed(kAreaPrompt, "2;1"), typed(kAreaPrompt, "212")}, "212", 2},
      {"a hex prefix", {typed(kAreaPrompt, "&H1F"), typed(kAreaPrompt, "212")}, "212", 2},
      // Control characters reach the answer only inside a piece of several
      // characters from the modem.
      {"a carriage return inside a piece", {piece("2\r1"), typed(kAreaPrompt, "212")}, "212", 2},
      {"an escape inside a piece",
       {piece("2\x1b"
              "12"),
        typed(kAreaPrompt, "212")},
       "212",
       2},
      {"a line feed inside a piece", {piece("21\n2"), typed(kAreaPrompt, "212")}, "212", 2},
      {"two pieces make one part", {typed(kAreaPrompt, "2"), typed(kAreaPrompt, "12")}, "212", 2},
      {"a long answer fills the part", {typed(kAreaPrompt, "2125551234")}, "212", 1},
      {"400 digits beyond double range", {piece(nines)}, "999", 1},
      {"400 zeros are dropped", {piece(zeros), typed(kAreaPrompt, "212")}, "212", 2},
      {"a long answer, non-zero at its end", {piece(zeros.substr(0, 254) + "1")}, "000", 1},
      // The answer holds its first 255 characters: a digit beyond is not typed.
      {"400 zeros, non-zero at the end", {piece(zeros + "1"), typed(kAreaPrompt, "212")}, "212", 2},
      {"1 then 2 is too short",
       {typed(kAreaPrompt, "1"), typed(kAreaPrompt, "2")},
       std::nullopt,
       3},
      {"two dropped answers",
       {typed(kAreaPrompt, "0"), typed(kAreaPrompt, "ABC")},
       std::nullopt,
       3},
  };
  for (const AreaCodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry;
    std::vector<Answer> answers = c.answers;
    if (c.area_code) {
      for (const Answer& a : rest_of_entry())
        answers.push_back(a);
    }
    const double start = entry.sim().now_seconds();
    const auto number = entry.enter(answers);
    const std::string received = entry.sim().caller_received();
    EXPECT_EQ(count_of(received, caller_prompt(5)), c.showings);
    EXPECT_TRUE(entry.sim().script_done());
    if (c.area_code) {
      ASSERT_TRUE(number);
      EXPECT_EQ(number->area_code, *c.area_code);
      EXPECT_EQ(number->formatted(), *c.area_code + "-555-1234");
    } else {
      EXPECT_FALSE(number);
      // The third showing is the last thing sent; no answer is read after it.
      EXPECT_TRUE(received.ends_with(caller_prompt(5)));
      EXPECT_LT(entry.ended_at() - start, 30.0);
      EXPECT_EQ(count_of(received, caller_prompt(7)), 0u);
      EXPECT_EQ(entry.log(), kLogHeader);
    }
  }
}

TEST(PhoneEntry, LaterPartsFollowTheSameRule) {
  Entry entry;
  const auto number = entry.enter({typed(kAreaPrompt, "212"), typed(kExchangePrompt, "5"),
                                   typed(kExchangePrompt, "55"), typed(kLinePrompt, "0000"),
                                   typed(kLinePrompt, "12345"), typed(kLongDistancePrompt, "N"),
                                   typed(kChoiceQuestion, "C")});
  ASSERT_TRUE(number);
  EXPECT_EQ(number->exchange, "555");
  EXPECT_EQ(number->line_number, "1234");
  EXPECT_TRUE(all_digits(number->area_code + number->exchange + number->line_number));

  // An exchange that is never completed ends the run at its third showing.
  Entry short_exchange;
  EXPECT_FALSE(short_exchange.enter(
      {typed(kAreaPrompt, "212"), typed(kExchangePrompt, "5"), typed(kExchangePrompt, "X")}));
  const std::string received = short_exchange.sim().caller_received();
  EXPECT_EQ(count_of(received, caller_prompt(7)), 3u);
  EXPECT_TRUE(received.ends_with(caller_prompt(7)));
}

TEST(PhoneEntry, CallerWhoTypesNothingIsLetGoAfterTwoTimeOuts) {
  Entry entry;
  EXPECT_FALSE(entry.enter({}));
  // Each read waits its 30 seconds; the third showing ends the run at once.
  EXPECT_GE(entry.ended_at(), 60.0);
  EXPECT_LT(entry.ended_at(), 61.0);
  EXPECT_EQ(entry.sim().caller_received(),
            kCrlf + text(3) + kCrlf + caller_prompt(5) + caller_prompt(5) + caller_prompt(5));
  EXPECT_EQ(entry.log(), kLogHeader);
}

struct LongDistanceCase {
  const char* name;
  std::vector<std::string> answers;
  std::optional<std::string> long_distance;  // nothing: the run ends
};

TEST(PhoneEntry, LongDistanceAnswers) {
  const std::vector<LongDistanceCase> cases = {
      {"Y", {"Y"}, "Y"},
      {"YES", {"YES"}, "Y"},
      {"lower-case y", {"y"}, "Y"},
      {"NO", {"NO"}, "N"},
      {"a leading blank is wrong", {" Y", "Y"}, "Y"},
      {"an empty answer is wrong", {"", "N"}, "N"},
      {"two wrong answers end the run", {"X", ""}, std::nullopt},
  };
  const std::string wrong = kCrlf + "Answer Y or N" + kCrlf;
  for (const LongDistanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry;
    std::vector<Answer> answers = {typed(kAreaPrompt, "212"), typed(kExchangePrompt, "555"),
                                   typed(kLinePrompt, "1234")};
    for (const std::string& a : c.answers)
      answers.push_back(typed(kLongDistancePrompt, a));
    if (c.long_distance)
      answers.push_back(typed(kChoiceQuestion, "C"));
    const double start = entry.sim().now_seconds();
    const auto number = entry.enter(answers);
    const std::string received = entry.sim().caller_received();
    const std::string console = entry.sim().console_text();
    const std::size_t wrong_answers = c.answers.size() - (c.long_distance ? 1 : 0);
    EXPECT_EQ(count_of(received, wrong), wrong_answers);
    EXPECT_EQ(count_of(console, "\nAnswer Y or N \n\n"), wrong_answers);
    EXPECT_TRUE(entry.sim().script_done());
    if (c.long_distance) {
      ASSERT_TRUE(number);
      EXPECT_EQ(number->long_distance, *c.long_distance);
    } else {
      EXPECT_FALSE(number);
      EXPECT_EQ(count_of(received, caller_prompt(10)), 3u);
      EXPECT_TRUE(received.ends_with(wrong + caller_prompt(10)));
      EXPECT_LT(entry.ended_at() - start, 30.0);
      EXPECT_EQ(entry.log(), kLogHeader);
    }
  }
}

struct ChoiceCase {
  const char* name;
  std::vector<std::string> answers;
  bool continues;
};

TEST(PhoneEntry, ConfirmationAnswers) {
  const std::vector<ChoiceCase> cases = {
      {"X, X, X ends the run", {"X", "X", "X"}, false},
      {"X, X, C continues", {"X", "X", "C"}, true},
      {"an empty answer counts as wrong", {"", "", ""}, false},
      {"a word is judged by its first letter", {"continue"}, true},
      {"a leading blank is wrong", {" C", "X", "X"}, false},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Entry entry;
    std::vector<Answer> answers = {typed(kAreaPrompt, "212"), typed(kExchangePrompt, "555"),
                                   typed(kLinePrompt, "1234"), typed(kLongDistancePrompt, "N")};
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      answers.push_back(typed(i == 0 ? kChoiceQuestion : "", c.answers[i]));
    }
    const double start = entry.sim().now_seconds();
    const auto number = entry.enter(answers);
    const std::string received = entry.sim().caller_received();
    EXPECT_EQ(number.has_value(), c.continues);
    EXPECT_TRUE(entry.sim().script_done());
    // The question is shown once, however many answers are read.
    EXPECT_EQ(count_of(received, kChoiceQuestion), 1u);
    EXPECT_EQ(entry.log(), kLogHeader);
    if (!c.continues) {
      // No fourth answer is waited for.
      EXPECT_LT(entry.ended_at() - start, 30.0);
      EXPECT_FALSE(received.ends_with(kCrlf));
    }
  }
}

TEST(PhoneEntry, ReEnteringStartsAfresh) {
  Entry entry;
  const auto number = entry.enter(
      {typed(kAreaPrompt, "0"), typed(kAreaPrompt, "212"), typed(kExchangePrompt, "555"),
       typed(kLinePrompt, "1234"), typed(kLongDistancePrompt, "X"), typed(kLongDistancePrompt, "Y"),
       typed(kChoiceQuestion, "X"), typed("", "r"),
       // Second pass: every question has its full tries again.
       typed(kAreaPrompt, "0"), typed(kAreaPrompt, "313"), typed(kExchangePrompt, "666"),
       typed(kLinePrompt, "9876"), typed(kLongDistancePrompt, ""), typed(kLongDistancePrompt, "N"),
       typed(kChoiceQuestion, "X"), typed("", "X"), typed("", "C")});
  ASSERT_TRUE(number);
  EXPECT_EQ(number->formatted(), "313-666-9876");
  EXPECT_EQ(number->long_distance, "N");
  const std::string received = entry.sim().caller_received();
  EXPECT_EQ(count_of(received, kCrlf + text(3) + kCrlf), 2u);
  EXPECT_NE(received.find(kChoiceQuestion + "XR" + kCrlf + kCrlf + text(3) + kCrlf),
            std::string::npos);
  EXPECT_NE(received.find(text(11) + " 313 666 9876 " + text(13)), std::string::npos);
  EXPECT_EQ(entry.log(), kLogHeader);
  EXPECT_TRUE(entry.sim().script_done());
}

// The wall clock's text at a virtual time, seconds rounded from the
// hundredths, for a run started at 09:05:00.00 that lasts under a minute.
std::string stamp_at(double seconds) {
  const int whole = static_cast<int>(seconds + 0.5);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "03-07-2024 09:05:%02d", whole);
  return stamp;
}

TEST(PhoneEntry, AbortWritesTheAbortedEntry) {
  Entry entry;
  const auto number = entry.enter({typed(kAreaPrompt, "212"), typed(kExchangePrompt, "555"),
                                   typed(kLinePrompt, "1234"), typed(kLongDistancePrompt, "N"),
                                   typed(kChoiceQuestion, "X"), typed("", "a")});
  EXPECT_FALSE(number);
  ASSERT_LT(entry.ended_at(), 59.0);
  EXPECT_EQ(entry.log(), kLogHeader + "JOHN SMITH" + std::string(15, ' ') + kCrlf +
                             stamp_at(entry.ended_at()) + " 212 555 1234 N Aborted" + kCrlf);
  // The reaction comes before the entry and is the last thing shown.
  EXPECT_TRUE(entry.sim().caller_received().ends_with(kChoiceQuestion + "XA" + kCrlf));
  EXPECT_TRUE(entry.sim().console_text().ends_with(kChoiceQuestion + "XA\n"));
}

TEST(PhoneEntry, LocalLoginShowsEverythingOnTheConsoleOnly) {
  Entry entry(/*local=*/true);
  test_support::console_answers(entry.sim(), kAreaPrompt, "212");
  test_support::console_answers(entry.sim(), kExchangePrompt, "555");
  test_support::console_answers(entry.sim(), kLinePrompt, "1234");
  test_support::console_answers(entry.sim(), kLongDistancePrompt, "Y");
  test_support::console_answers(entry.sim(), kChoiceQuestion, "C");
  const auto number = enter_phone_number(entry.run());
  ASSERT_TRUE(number);
  EXPECT_EQ(number->formatted(), "212-555-1234");
  EXPECT_EQ(number->long_distance, "Y");
  EXPECT_EQ(entry.sim().caller_received(), "");
  EXPECT_NE(entry.sim().console_text().find("\n\n" + text(11) + " 212 555 1234 " + text(12) +
                                            "\n\n" + kChoiceQuestion + "C\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvane
