// Tests of the screening core over real list files in a fresh temporary door
// directory: the pattern comparison, the dialing windows and their fixed reading
// order, the verified list under its shared lock, and the missing-file errors.
#include "verify/screening.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "common/text_lines.h"
#include "sim/sim_platform.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/traced_screening.h"

namespace tolvane {
namespace {

using K = ScreeningStepKind;
using test_support::screen_keeping_steps;
using test_support::TracedScreening;

// One line of a list file: the text and CR LF.
std::string line_of(std::string_view text) {
  return std::string(text) + "\r\n";
}

PhoneNumber number(const std::string& formatted, const std::string& long_distance = "N") {
  return {formatted.substr(0, 3), formatted.substr(4, 3), formatted.substr(8, 4), long_distance};
}

TEST(PatternMatches, Table) {
  struct Case {
    const char* pattern;
    const char* formatted;
    bool matches;
  };
  const std::vector<Case> cases = {
      {R"(212-555-????)", "212-555-1234", true},
      {R"(212-555-????)", "212-555-0000", true},
      {R"(212-555-????)", "212-556-1234", false},
      {R"(???-???-????)", "907-123-4567", true},
      {"212-555-1234 after hours only", "212-555-1234", true},
      {"212-555-1234", "212-555-1235", false},
      {" 212-555-1234", "212-555-1234", false},  // a blank before it
      {"212-555-123", "212-555-1234", false},    // short pattern
      {"", "212-555-1234", false},
      {"212-555-123?", "212-555-1234", true},
      {"212-555-12345", "212-555-1234", true},  // the 13th character is never looked at
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pattern_matches(c.pattern, c.formatted), c.matches)
        << c.pattern << " / " << c.formatted;
  }
  // The count reaches 12 at one position only for a number of digits and
  // hyphens; a "?" in the compared text counts twice, as the counting says.
  EXPECT_EQ(pattern_match_positions(R"(???-???-????)", "212-555-1234"), 1U);
  EXPECT_EQ(pattern_match_positions(R"(???????????X)", "?00000000000"), 2U);
}

TEST(WindowOpen, Table) {
  struct Case {
    const char* start;
    const char* end;
    const char* now;
    bool open;
  };
  const std::vector<Case> cases = {
      {"08:00", "17:00", "08:00", false}, {"08:00", "17:00", "08:01", true},
      {"08:00", "17:00", "16:59", true},  {"08:00", "17:00", "17:00", false},
      {"08:00", "17:00", "07:59", false}, {"22:00", "06:00", "23:00", false},
      {"22:00", "06:00", "03:00", false}, {"8:00", "17:00", "09:30", false},
      {"8:00", "17:00", "12:00", false},  {"00:00", "24:00", "23:59", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_open({"1", c.start, c.end, 1}, c.now), c.open)
        << c.start << "-" << c.end << " at " << c.now;
  }
}

class ScreeningTest : public ::testing::Test {
 protected:
  ScreeningTest() { write_defaults(); }

  // An empty blocked list, one rule for every local number in group 1, a window
  // open all day, an empty verified list.
  void write_defaults() const {
    write("zelknal", "");
    write("zelkal", line_of(R"("???-???-????","N","1","ATDT%01%02%003")"));
    write("zelktime", "\"1\",\"00:00\",\"23:59\"\r\n");
    write("zelkver", "");
  }

  void write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  ScreeningPaths paths() const { return ScreeningPaths::in_door_directory(dir_); }

  TracedScreening screen(const PhoneNumber& n, const std::string& now = "12:00") {
    return screen_keeping_steps(paths(), n, platform_, [now] { return now; });
  }

  // The kinds of the trace, in order.
  static std::vector<K> kinds(const TracedScreening& r) {
    std::vector<K> out;
    for (const ScreeningStep& s : r.trace)
      out.push_back(s.kind);
    return out;
  }

  test_support::TempDir temp_;
  std::string dir_ = temp_.path();
  sim::SimPlatform platform_;
};

TEST_F(ScreeningTest, BlockedListIsReadFirstAndStopsAtTheFirstMatch) {
  write("zelknal",
        " 212-555-1234\r\n212-555-12\r\n"
        R"(212-555-???? whole exchange)"
        "\r\n212-555-1234\r\n");
  std::filesystem::remove(dir_ + "/zelkal");  // never reached
  const TracedScreening r = screen(number("212-555-1234"));
  EXPECT_EQ(r.verdict, ScreeningVerdict::kBlocked);
  ASSERT_EQ(r.trace.size(), 1U);
  EXPECT_EQ(r.trace[0].line, 3U);
  EXPECT_EQ(r.trace[0].text, R"(212-555-???? whole exchange)");
  EXPECT_EQ(describe_step(r.trace[0]),
            R"(zelknal line 3: "212-555-???? whole exchange" matches: blocked)");

  // A number the list does not hold goes on to the dial rules, missing here.
  EXPECT_THROW(screen(number("212-556-1234")), FatalError);
}

TEST_F(ScreeningTest, RulesAndFlags) {
  write("zelkal",
        line_of(R"("212-???-????","y","1","ATDT1")") +            // lower-case flag: never
            line_of(R"("212-555-????","N","1","ATDT%02%003")") +  // the first that succeeds
            line_of(R"("212-555-1234","N","1","ATDT9")"));
  write("zelktime", "\"1\",\"08:00\",\"17:00\"\r\n\"1\",\"08:00\",\"17:00\"\r\n");
  TracedScreening r = screen(number("212-555-1234", "N"));
  EXPECT_EQ(r.verdict, ScreeningVerdict::kAllowed);
  EXPECT_EQ(r.rule.dial_template, "ATDT%02%003");
  EXPECT_EQ(r.rule.line, 2U);
  EXPECT_EQ(kinds(r), (std::vector<K>{K::kFlagDiffers, K::kRuleChosen}));

  r = screen(number("212-555-1234", "Y"));
  EXPECT_EQ(r.verdict, ScreeningVerdict::kNoDialWindow);
  EXPECT_EQ(kinds(r), (std::vector<K>{K::kFlagDiffers, K::kFlagDiffers, K::kFlagDiffers}));

  r = screen(number("213-555-1234"));  // no rule matches
  EXPECT_EQ(r.verdict, ScreeningVerdict::kNoDialWindow);
  EXPECT_TRUE(r.trace.empty());
}

// The windows are one forward-only stream across every try, and every window read
// must be open when it is read, whatever its group.
TEST_F(ScreeningTest, WindowOrder) {
  const std::string group2_rule = line_of(R"("212-555-????","N","2","ATDT%02%003")");
  const std::string group1_rule = line_of(R"("???-???-????","N","1","ATDT%01%02%003")");
  struct Case {
    const char* name;
    std::string rules;
    std::string windows;
    std::string now;
    ScreeningVerdict verdict;
    std::string chosen_group;
    std::vector<K> trace;
  };
  const std::string split = "\"1\",\"08:00\",\"12:00\"\r\n\"2\",\"13:00\",\"17:00\"\r\n";
  const std::string nested = "\"1\",\"08:00\",\"21:00\"\r\n\"2\",\"09:00\",\"17:00\"\r\n";
  const std::vector<Case> cases = {
      {"group 2 only, refused at 14:00 at the closed group-1 window",
       group2_rule,
       split,
       "14:00",
       ScreeningVerdict::kNoDialWindow,
       "",
       {K::kWindowClosed}},
      {"group 2 before group 1 at 12:00",
       group2_rule + group1_rule,
       nested,
       "12:00",
       ScreeningVerdict::kAllowed,
       "2",
       {K::kWindowPassedOver, K::kRuleChosen}},
      {"group 2 before group 1 at 18:00: the time list is used up",
       group2_rule + group1_rule,
       nested,
       "18:00",
       ScreeningVerdict::kNoDialWindow,
       "",
       {K::kWindowPassedOver, K::kWindowClosed, K::kTimeListEnded}},
      {"group 1 first at 18:00",
       group1_rule + group2_rule,
       nested,
       "18:00",
       ScreeningVerdict::kAllowed,
       "1",
       {K::kRuleChosen}},
      {"an empty time list",
       group1_rule,
       "",
       "12:00",
       ScreeningVerdict::kNoDialWindow,
       "",
       {K::kTimeListEnded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("zelkal", c.rules);
    write("zelktime", c.windows);
    const TracedScreening r = screen(number("212-555-1234"), c.now);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.rule.time_group, c.chosen_group);
    EXPECT_EQ(kinds(r), c.trace);
  }

  // The trace names the window and the time it was judged at.
  write("zelkal", group2_rule + group1_rule);
  write("zelktime", nested);
  const TracedScreening r = screen(number("212-555-1234"), "18:00");
  ASSERT_EQ(r.trace.size(), 3U);
  EXPECT_EQ(describe_step(r.trace[1]),
            R"(zelkal line 1: rule "212-555-????" (N, group "2") matches; window of group )"
            "\"2\" from 09:00 to 17:00 (zelktime line 2) closed at 18:00: try failed");
}

TEST_F(ScreeningTest, TheTimeIsAskedAfreshForEachWindow) {
  write("zelktime",
        "\"2\",\"08:00\",\"09:00\"\r\n\"1\",\"09:00\",\"10:00\"\r\n\"1\",\"10:00\",\"11:00\"\r\n");
  std::vector<std::string> times = {"08:59", "09:59", "10:30"};
  std::size_t asked = 0;
  const TracedScreening r = screen_keeping_steps(paths(), number("212-555-1234"), platform_,
                                                 [&] { return times.at(asked++); });
  EXPECT_EQ(r.verdict, ScreeningVerdict::kAllowed);
  EXPECT_EQ(asked, 2U);
  ASSERT_EQ(r.trace.size(), 2U);
  EXPECT_EQ(r.trace[0].now, "08:59");
  EXPECT_EQ(r.trace[1].now, "09:59");
  EXPECT_EQ(r.trace[1].window.line, 2U);
}

TEST_F(ScreeningTest, VerifiedList) {
  struct Case {
    const char* name;
    std::string list;
    ScreeningVerdict verdict;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"the number as first field refuses",
       "\"907-555-0000\",\"ANN\",\"01-01-2024\"\r\n\"212-555-1234\",\"BOB\",\"02-03-2024\"\r\n",
       ScreeningVerdict::kAlreadyVerified, 2},
      {"the number only in the name and date fields does not",
       "\"907-555-0000\",\"212-555-1234\",\"212-555-1234\"\r\n", ScreeningVerdict::kAllowed, 0},
      {"a different number does not", "\"212-555-1235\",\"BOB\",\"02-03-2024\"\r\n",
       ScreeningVerdict::kAllowed, 0},
      {"fields are compared exactly", "\" 212-555-1234\",\"BOB\",\"02-03-2024\"\r\n",
       ScreeningVerdict::kAllowed, 0},
      {"an unquoted number with blanks around it", "  212-555-1234  ,BOB,02-03-2024\r\n",
       ScreeningVerdict::kAlreadyVerified, 1},
      {"a removed record (hyphens) is no number", "\"------------\",\"---\",\"02-03-2024\"\r\n",
       ScreeningVerdict::kAllowed, 0},
      {"a removed record keeps the records after it in place",
       "\"------------\",\"---\",\"02-03-2024\"\r\n\"212-555-1234\",\"BOB\",\"02-03-2024\"\r\n",
       ScreeningVerdict::kAlreadyVerified, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("zelkver", c.list);
    const TracedScreening r = screen(number("212-555-1234"));
    EXPECT_EQ(r.verdict, c.verdict);
    if (c.verdict == ScreeningVerdict::kAlreadyVerified) {
      ASSERT_FALSE(r.trace.empty());
      EXPECT_EQ(r.trace.back().kind, K::kVerifiedMatch);
      EXPECT_EQ(r.trace.back().line, c.line);
    } else {
      EXPECT_EQ(r.rule.dial_template, "ATDT%01%02%003");
    }
  }
}

TEST_F(ScreeningTest, FileErrors) {
  struct Case {
    const char* name;
    std::string file;  // removed, or given the content below
    std::string content;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"missing blocked list", "zelknal", "", error_text::kFileNotFound},
      {"missing dial rules", "zelkal", "", error_text::kFileNotFound},
      {"missing time list", "zelktime", "", error_text::kFileNotFound},
      {"missing verified list", "zelkver", "", error_text::kFileNotFound},
      {"dial rule of three fields", "zelkal", line_of(R"("???-???-????","N","1")"),
       error_text::kInputPastEnd},
      {"window of two fields", "zelktime", "\"1\",\"00:00\"\r\n", error_text::kInputPastEnd},
      {"empty line after the last verified number", "zelkver",
       "\"907-555-0000\",\"ANN\",\"01-01-2024\"\r\n\r\n", error_text::kInputPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_defaults();
    if (c.content.empty()) {
      std::filesystem::remove(dir_ + "/" + c.file);
    } else {
      write(c.file, c.content);
    }
    try {
      screen(number("212-555-1234"));
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_EQ(e.text(), c.error);
      EXPECT_EQ(e.subject(), dir_ + "/" + c.file);
    }
  }

  const ScreeningPaths missing = ScreeningPaths::in_door_directory(dir_ + "/nothing");
  try {
    screen_against_lists(missing, number("212-555-1234"), platform_, [] { return "12:00"; });
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.text(), error_text::kPathNotFound);
  }
}

// A dial rule's field longer than the door keeps is an error where the rule is
// read. A longer time group is kept cut and still equals no rule's group, not
// even one that is its beginning.
TEST_F(ScreeningTest, FieldsLongerThanTheDoorKeeps) {
  const std::string group(kMaxTextLength, 'g');
  write("zelkal", line_of(R"("900-???-????","N","1","ATDT%01%02%003")") +
                      line_of(R"("???-???-????","N",")" + group + R"(","ATDT%01%02%003")"));
  write("zelktime", line_of("\"" + group + "hhhh\",\"00:00\",\"23:59\"") +
                        line_of("\"" + group + "\",\"00:00\",\"23:59\""));
  const TracedScreening result = screen(number("212-555-1234"));
  EXPECT_EQ(result.verdict, ScreeningVerdict::kAllowed);
  EXPECT_EQ(kinds(result), (std::vector<K>{K::kWindowPassedOver, K::kRuleChosen}));
  EXPECT_EQ(result.trace.back().window.line, 2U);

  write("zelkal", line_of(R"("900-???-????","N","1","ATDT%01%02%003")") +
                      line_of(R"("???-???-????","N","1","ATDT%01%02%003)" +
                              std::string(kMaxTextLength, '9') + "\""));
  try {
    screen(number("212-555-1234"));
    ADD_FAILURE() << "no error";
  } catch (const FatalError& e) {
    EXPECT_EQ(e.console_line(), "Tolvane: Path/File access error: " + dir_ + "/zelkal line 2");
  }
}

TEST_F(ScreeningTest, DoorDirectoryPathsAreMapped) {
  std::filesystem::create_directory(dir_ + "/Door");
  std::ofstream(dir_ + "/Door/ZELKNAL", std::ios::binary) << line_of(R"(???-???-????)");
  const ScreeningPaths p = ScreeningPaths::in_door_directory(dir_ + "\\door");
  EXPECT_EQ(p.blocked, dir_ + "/Door/ZELKNAL");
  EXPECT_EQ(p.verified, dir_ + "/Door/zelkver");  // none in any case: kept as written
  EXPECT_EQ(
      screen_against_lists(p, number("212-555-1234"), platform_, [] { return "12:00"; }).verdict,
      ScreeningVerdict::kBlocked);
}

// The verified list is read under a shared lock: another node's shared lock lets
// screening through, another node's append (an exclusive lock) holds it up until
// the lock wait gives up.
TEST_F(ScreeningTest, VerifiedListSharedLock) {
  write("zelkver", "\"212-555-1234\",\"BOB\",\"02-03-2024\"\r\n");
  const std::string path = dir_ + "/zelkver";
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "other node appending" : "other node reading");
    const test_support::LockHolder holder(path, exclusive ? F_WRLCK : F_RDLCK);
    if (exclusive) {
      try {
        screen(number("212-555-1234"));
        ADD_FAILURE() << "no error";
      } catch (const FatalError& e) {
        EXPECT_EQ(e.text(), error_text::kPermissionDenied);
      }
    } else {
      EXPECT_EQ(screen(number("212-555-1234")).verdict, ScreeningVerdict::kAlreadyVerified);
    }
  }
}

}  // namespace
}  // namespace tolvane
