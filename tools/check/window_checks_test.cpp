// Tests of the checks of the dialing windows against the dial rules.
#include "window_checks.h"

#include <grp.h>

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "support/sample_bbs.h"
#include "window_checks.h"

namespace tolvane::check {
namespace {

const std::string kEndsInZelktime = kEndsInRecord + "whenever the rules' tries read that far";

const std::string kNoTimeBetween =
    "no time from 00:00 to 24:00 lies strictly between its start and its end in the door's text "
    "comparison";

INSTANTIATE_TEST_SUITE_P(
    DialingWindows, CheckerCases,
    ::testing::Values(
        Case{"start without its leading zero",
             door_file("zelktime", "1,8:00,17:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"8:00\" to \"17:00\" is "
              "never open: " +
                  kNoTimeBetween +
                  " (times are written hh:mm, with leading zeros); it stops the rule of zelkal "
                  "line 1, which is then never chosen; fix: write the times on zelktime line 1 as "
                  "hh:mm, the start before the end",
              "1 error, 0 warnings"}},
        Case{"window over midnight",
             door_file("zelktime", "1,22:00,06:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"22:00\" to \"06:00\" "
              "is never open: " +
                  kNoTimeBetween +
                  " (its end is not after its start: a window across midnight is written as two "
                  "windows of one group); it stops the rule of zelkal line 1, which is then never "
                  "chosen; fix: in place of zelktime line 1 write the window \"1,00:00,06:00\" and "
                  "right after it \"1,22:00,24:00\", and in zelkal write each rule of group \"1\" "
                  "twice, the copy right after it (the door reads the windows forward only: the "
                  "copy's try reads the second one)",
              "1 error, 0 warnings"}},
        Case{"window of one minute's width",
             door_file("zelktime", "1,08:00,08:01\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"08:00\" to \"08:01\" "
              "is never open: " +
                  kNoTimeBetween +
                  "; it stops the rule of zelkal line 1, which is then never chosen; fix: write "
                  "the times on zelktime line 1 as hh:mm, the start before the end",
              "1 error, 0 warnings"}},
        Case{"two fields",
             door_file("zelktime", "1,00:00,24:00\r\n1,09:00\r\n"),
             {"{door}/zelktime:2: error: the file ends inside a record (2 of 3 fields): its field "
              "count is not a multiple of 3, and " +
                  kEndsInZelktime +
                  "; fix: complete the last record's 3 fields on line 2, or delete it",
              "1 error, 0 warnings"}},
        Case{"group-2 rule before a group-1 rule",
             [](SampleBbs& b) {
               b.write_door_file("zelktime", "1,08:00,21:00\r\n2,09:00,17:00\r\n");
               b.write_door_file("zelkal",
                                 "???-???-????,N,2,ATDT%02-%003\r\n"
                                 "???-???-????,N,1,ATDT1%01%02%003\r\n");
             },
             {"{door}/zelkal:2: error: rule \"???-???-????\" (N, group \"1\") is never chosen "
              "at any time from 00:00 to 24:00: when a window of its group is open, for "
              "000-000-0000 the earlier rules' tries have used up zelktime from 08:01 to 09:00 "
              "and from 17:00 to 20:59; the rule of zelkal line 1 is chosen first from 09:01 to "
              "16:59; fix: put a window of group \"1\" ahead of the windows its try reads in "
              "zelktime, or the rule on zelkal line 2 ahead of the rules tried first "
              "(tolvane-check CONFIG --explain 000-000-0000 N --at 12:00 shows each step)",
              "1 error, 0 warnings"}},
        Case{"group-1 rule first: the group-2 rule is never chosen",
             [](SampleBbs& b) {
               b.write_door_file("zelktime", "1,08:00,21:00\r\n2,09:00,17:00\r\n");
               b.write_door_file("zelkal",
                                 "???-???-????,N,1,ATDT1%01%02%003\r\n"
                                 "???-???-????,N,2,ATDT%02-%003\r\n");
             },
             {"{door}/zelkal:2: error: rule \"???-???-????\" (N, group \"2\") is never chosen "
              "at any time from 00:00 to 24:00: when a window of its group is open, for "
              "000-000-0000 the rule of zelkal line 1 is chosen first from 09:01 to 16:59; fix: "
              "put a window of group \"2\" ahead of the windows its try reads in zelktime, or the "
              "rule on zelkal line 2 ahead of the rules tried first (tolvane-check CONFIG "
              "--explain 000-000-0000 N --at 12:00 shows each step)",
              "1 error, 0 warnings"}},
        Case{"a closed window of another group ahead",
             [](SampleBbs& b) {
               b.write_door_file("zelktime", "2,09:00,17:00\r\n1,00:00,24:00\r\n");
               b.write_door_file("zelkal", "212-???-????,N,1,ATDT%01%02%003\r\n");
             },
             {"{door}/zelkal:1: warning: rule \"212-???-????\" (N, group \"1\") is not chosen "
              "from 00:01 to 09:00 although a window of its group is open then: for "
              "212-000-0000 its try reads the window of group \"2\" from 09:00 to 17:00 "
              "(zelktime line 1), closed then; fix: put a window of group \"1\" ahead of the "
              "windows its try reads in zelktime, or the rule on zelkal line 1 ahead of the rules "
              "tried first (tolvane-check CONFIG --explain 212-000-0000 N --at 00:01 shows each "
              "step)",
              "{door}/zelkal:1: warning: rule \"212-???-????\" (N, group \"1\") is not chosen "
              "from 17:00 to 23:59 although a window of its group is open then: for "
              "212-000-0000 its try reads the window of group \"2\" from 09:00 to 17:00 "
              "(zelktime line 1), closed then; fix: put a window of group \"1\" ahead of the "
              "windows its try reads in zelktime, or the rule on zelkal line 1 ahead of the rules "
              "tried first (tolvane-check CONFIG --explain 212-000-0000 N --at 17:00 shows each "
              "step)",
              "0 errors, 2 warnings"}}),
    name_of<Case>);

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(
    AsTheDoorDoes, CheckerCases,
    ::testing::Values(
        Case{"all-day window from \"\" to \"~\"",
             door_file("zelktime", "1,,~\r\n"),
             {"{door}/zelktime:1: warning: start \"\" and end \"~\" are not written hh:mm: in the "
              "door's text comparison the window of group \"1\" is open from 00:00 to 24:00, all "
              "day; fix: write the times on zelktime line 1 as hh:mm, with leading zeros",
              "0 errors, 1 warning"}},
        Case{"window starting 08.00",
             door_file("zelktime", "1,08.00,17:00\r\n"),
             {"{door}/zelktime:1: warning: start \"08.00\" is not written hh:mm: in the door's "
              "text comparison the window of group \"1\" is open from 08:00 to 16:59; fix: write "
              "the times on zelktime line 1 as hh:mm, with leading zeros",
              "0 errors, 1 warning"}},
        Case{"window of another group, never open, ahead of the rule's",
             door_file("zelktime", "2,8:00,17:00\r\n1,00:00,24:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"2\" from \"8:00\" to \"17:00\" is "
              "never open: " +
                  kNoTimeBetween +
                  " (times are written hh:mm, with leading zeros); it stops the rule of zelkal "
                  "line 1, which is then never chosen; fix: write the times on zelktime line 1 as "
                  "hh:mm, the start before the end",
              "1 error, 0 warnings"}},
        Case{"never-open window that stops a rule at times",
             [](SampleBbs& b) {
               b.write_door_file("zelktime", "1,09:00,17:00\r\n2,8:00,17:00\r\n2,00:00,24:00\r\n");
               b.write_door_file("zelkal",
                                 "???-???-????,N,1,ATDT%01%02%003\r\n"
                                 "???-???-????,N,2,ATDT%02%003\r\n");
             },
             {"{door}/zelktime:2: error: the window of group \"2\" from \"8:00\" to \"17:00\" is "
              "never open: " +
                  kNoTimeBetween +
                  " (times are written hh:mm, with leading zeros); it stops the rule of zelkal "
                  "line 2 from 00:01 to 09:00 and from 17:00 to 23:59, when a window of its group "
                  "is open; fix: write the times on zelktime line 2 as hh:mm, the start before the "
                  "end",
              "1 error, 0 warnings"}},
        Case{"rule behind a rule that takes all its numbers",
             door_file("zelkal", kRule + "212-???-????,N,1,ATDT%02%003\r\n"),
             {"{door}/zelkal:2: error: rule \"212-???-????\" (N, group \"1\") is never chosen at "
              "any time from 00:00 to 24:00: when a window of its group is open, for "
              "212-000-0000 the rule of zelkal line 1 is chosen first from 00:01 to 23:59; fix: "
              "put a window of group \"1\" ahead of the windows its try reads in zelktime, or the "
              "rule on zelkal line 2 ahead of the rules tried first (tolvane-check CONFIG "
              "--explain 212-000-0000 N --at 12:00 shows each step)",
              "1 error, 0 warnings"}},
        Case{"rule whose every number zelknal blocks",
             [](SampleBbs& b) {
               b.write_door_file("zelknal", "212-???-????  the whole area\r\n");
               b.write_door_file("zelkal", "212-???-????,N,1,ATDT%02%003\r\n" + kRule);
             },
             {"{door}/zelkal:1: error: rule \"212-???-????\" (N, group \"1\") is never chosen: "
              "zelknal blocks every number it matches; fix: delete the rule on line 1, or narrow "
              "the zelknal pattern that blocks them",
              "1 error, 0 warnings"}},
        Case{"rule chosen for only some of its numbers",
             [](SampleBbs& b) {
               b.write_door_file("zelknal", "212-555-????\r\n");
               b.write_door_file("zelkal", "212-???-????,N,1,ATDT%02%003\r\n" + kRule);
             },
             {"0 errors, 0 warnings"}}),
    name_of<Case>);

TEST(CheckerFormats, TimesAreHhMm) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"00:00", true},  {"23:59", true},  {"24:00", true},  {"8:00", false},   {"08:0", false},
      {"08.00", false}, {"25:00", false}, {"08:60", false}, {"08:00 ", false}, {"", false}};
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(is_hh_mm(text), ok) << text;
}

}  // namespace
}  // namespace tolvane::check
