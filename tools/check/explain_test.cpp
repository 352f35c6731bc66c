// Tests of the checker's explain mode: the door's screening of one number,
// step by step.
#include "explain.h"

#include <grp.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "door/door_config.h"
#include "sim/sim_platform.h"

namespace tolvane::check {
namespace {

// The explain mode over the windows of group 1 from 08:00 to 21:00, then group
// 2 from 09:00 to 17:00.
struct ExplainCase {
  std::string name;
  std::string zelkal;
  std::vector<std::string> args;  // after CONFIG --explain
  std::vector<std::string> expected;
};

void PrintTo(const ExplainCase& c, std::ostream* os) {
  *os << c.name;
}

class ExplainCases : public CheckerTest, public ::testing::WithParamInterface<ExplainCase> {};

TEST_P(ExplainCases, PrintsEachStep) {
  const ExplainCase& c = GetParam();
  bbs_.write_door_file("zelktime", "1,08:00,21:00\r\n2,09:00,17:00\r\n");
  bbs_.write_door_file("zelkal", c.zelkal);
  bbs_.write_door_file("zelkver", "\"212-555-7777\",\"MARY JONES\",\"01-02-2024\"\r\n");
  const auto before = snapshot(bbs_.root);
  std::vector<std::string> args = {bbs_.config_path, "--explain"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  int status = -1;
  EXPECT_THAT(run(args, status), ElementsAreArray(c.expected));
  EXPECT_EQ(status, kClean);
  EXPECT_EQ(snapshot(bbs_.root), before) << "explain changed a file";
}

const std::string kGroup2Rule = "???-???-????,N,2,ATDT%02-%003\r\n";

const std::string kGroup1Rule = "???-???-????,N,1,ATDT1%01%02%003\r\n";

const std::string kRule2 = "rule \"???-???-????\" (N, group \"2\")";

const std::string kRule1 = "rule \"???-???-????\" (N, group \"1\")";

const std::string kWindow1 = "window of group \"1\" from 08:00 to 21:00 (zelktime line 1)";

const std::string kWindow2 = "window of group \"2\" from 09:00 to 17:00 (zelktime line 2)";

INSTANTIATE_TEST_SUITE_P(
    Explain, ExplainCases,
    ::testing::Values(
        ExplainCase{
            "group-2 rule first, at 12:00",
            kGroup2Rule + kGroup1Rule,
            {"212-555-1234", "N", "--at", "12:00"},
            {"Screening 212-555-1234, long distance N, at 12:00",
             "zelknal: no blocked pattern matches 212-555-1234",
             "zelkal line 1: " + kRule2 + " matches; " + kWindow1 +
                 " open at 12:00, another group: passed over",
             "zelkal line 1: " + kRule2 + " matches; " + kWindow2 + " open at 12:00: rule chosen",
             "zelkver: 212-555-1234 is not listed",
             "Verdict: allowed, by the rule of zelkal line 1.", "Dial command: atDT555-1234"}},
        ExplainCase{
            "group-2 rule first, at 18:00",
            kGroup2Rule + kGroup1Rule,
            {"212-555-1234", "n", "--at", "18:00"},
            {"Screening 212-555-1234, long distance N, at 18:00",
             "zelknal: no blocked pattern matches 212-555-1234",
             "zelkal line 1: " + kRule2 + " matches; " + kWindow1 +
                 " open at 18:00, another group: passed over",
             "zelkal line 1: " + kRule2 + " matches; " + kWindow2 + " closed at 18:00: try failed",
             "zelkal line 2: " + kRule1 + " matches, but zelktime has ended: try failed",
             "Verdict: no dialing window. The door logs an illegal dial time and refuses "
             "the number."}},
        ExplainCase{
            "group-1 rule first, at 18:00",
            kGroup1Rule + kGroup2Rule,
            {"212-555-1234", "N", "--at", "18:00"},
            {"Screening 212-555-1234, long distance N, at 18:00",
             "zelknal: no blocked pattern matches 212-555-1234",
             "zelkal line 1: " + kRule1 + " matches; " + kWindow1 + " open at 18:00: rule chosen",
             "zelkver: 212-555-1234 is not listed",
             "Verdict: allowed, by the rule of zelkal line 1.", "Dial command: atDT12125551234"}},
        ExplainCase{"long-distance answer no rule has",
                    kGroup1Rule,
                    {"212-555-1234", "Y", "--at", "12:00"},
                    {"Screening 212-555-1234, long distance Y, at 12:00",
                     "zelknal: no blocked pattern matches 212-555-1234",
                     "zelkal line 1: " + kRule1 +
                         " matches, but its long-distance flag differs: try failed",
                     "Verdict: no dialing window. The door logs an illegal dial time and refuses "
                     "the number."}},
        ExplainCase{"blocked number",
                    kGroup1Rule,
                    {"999-999-9999", "N", "--at", "12:00"},
                    {"Screening 999-999-9999, long distance N, at 12:00",
                     "zelknal line 1: \"999-999-9999\" matches: blocked",
                     "Verdict: blocked. The door logs the number as blocked and refuses it."}},
        ExplainCase{
            "already verified number",
            kGroup1Rule,
            {"212-555-7777", "N", "--at", "12:00"},
            {"Screening 212-555-7777, long distance N, at 12:00",
             "zelknal: no blocked pattern matches 212-555-7777",
             "zelkal line 1: " + kRule1 + " matches; " + kWindow1 + " open at 12:00: rule chosen",
             "zelkver line 1: 212-555-7777 already verified",
             "Verdict: already verified. The door shows door text line 17 and returns the "
             "caller to the host."}}),
    name_of<ExplainCase>);

// The door drops NULs before it decides a line end: CR NUL LF ends the empty
// first line, and the pattern on line 2 blocks, for the checker as for the door.
TEST_F(CheckerTest, ExplainReadsCrNulLfAsOneLineEnd) {
  bbs_.write_door_file("zelknal", std::string("\r\0\n212-555-0123\r\n", 17));
  int status = -1;
  const auto got =
      run({bbs_.config_path, "--explain", "212-555-0123", "N", "--at", "12:00"}, status);
  EXPECT_THAT(got, ElementsAreArray(std::vector<std::string>{
                       "Screening 212-555-0123, long distance N, at 12:00",
                       "zelknal line 2: \"212-555-0123\" matches: blocked",
                       "Verdict: blocked. The door logs the number as blocked and refuses it."}));
}

TEST_F(CheckerTest, ExplainReportsTheDoorsErrorOnTheWay) {
  bbs_.write_door_file("zelkal", "???-???-????,N\r\n");
  int status = -1;
  const auto got =
      run({bbs_.config_path, "--explain", "212-555-1234", "N", "--at", "12:00"}, status);
  EXPECT_THAT(got, ElementsAreArray(std::vector<std::string>{
                       "Screening 212-555-1234, long distance N, at 12:00",
                       "The door ends here with the error: Tolvane: Input past end "
                       "of file: " +
                           bbs_.door_dir + "/zelkal"}));
  EXPECT_EQ(status, kErrors);
}

// Without --at the explanation is made at the time of day now, which it names.
TEST_F(CheckerTest, ExplainWithoutATimeNamesTheTimeItUsed) {
  bbs_.write_door_file("zelktime", "1,08:00,21:00\r\n");
  sim::SimPlatform sim;
  sim.set_wall_clock({2026, 12, 23, 22, 15, 0, 0});
  std::vector<std::string> lines;
  const auto number = parse_explain_number("212-555-1234", "N");
  ASSERT_TRUE(number);
  EXPECT_EQ(explain_screening(DoorConfig::load(bbs_.config_path), *number, std::nullopt, sim,
                              [&lines](const std::string& l) { lines.push_back(l); }),
            0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "Screening 212-555-1234, long distance N, at 22:15 (the time of day now)");
  EXPECT_EQ(lines.back(),
            "Verdict: no dialing window. The door logs an illegal dial time and "
            "refuses the number.");
}

}  // namespace
}  // namespace tolvane::check
