// Tests of the checks of the configuration lines: how the door reads the file
// and the values of the lines it uses.
#include "config_checks.h"

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "support/sample_bbs.h"

namespace tolvane::check {
namespace {

// Each Case holds a name, a change to the sample board's files, and the lines the checker should
// print, where {cfg} stands for the path of the configuration and the last line gives the totals.
// The sample draws no message by itself, as the cases with "0 errors, 0 warnings" show, so what is
// printed comes from the one change. Several values sit right at a limit: 4097 characters, level
// 256, and a settle delay of -9 beside one of -8.5.
INSTANTIATE_TEST_SUITE_P(
    Configuration, CheckerCases,
    ::testing::Values(
        Case{"short configuration",
             [](SampleBbs& b) {
               std::string text = config_text(b.config);
               text.resize(text.size() - (b.config[22].size() + 2));
               SampleBbs::write_file(b.config_path, text);
             },
             {"{cfg}:22: error: the configuration has 22 lines, fewer than the 23 the door "
              "reads: the door ends at start-up with \"Input past end of file\"; fix: write all 23 "
              "lines, each line the door does not use as an empty line",
              "1 error, 0 warnings"}},
        Case{"Ctrl-Z inside the 23 lines",
             [](SampleBbs& b) {
               std::string text = config_text(b.config);
               std::size_t at = 0;
               for (int n = 0; n < 4; ++n)
                 at = text.find("\r\n", at) + 2;
               text.insert(at, "\x1a");
               SampleBbs::write_file(b.config_path, text);
             },
             {"{cfg}:5: error: the configuration has 4 lines, fewer than the 23 the door reads "
              "(a Ctrl-Z ends it on line 5): the door ends at start-up with \"Input past end of "
              "file\"; fix: delete the Ctrl-Z and write all 23 lines",
              "1 error, 0 warnings"}},
        Case{"line longer than the door keeps",
             config_line(6, std::string(4097, 'B')),
             {"{cfg}:6: error: line 6 is longer than 4096 characters: the door ends at start-up "
              "with \"Path/File access error\"; fix: shorten line 6 to at most 4096 characters",
              "1 error, 0 warnings"}},
        Case{"bare LF in line 23",
             [](SampleBbs& b) {
               std::string text = config_text(b.config);
               text.replace(text.rfind("\r\n"), 2, "\n");
               SampleBbs::write_file(b.config_path, text + "remark 24\r\n");
             },
             {"{cfg}:23: error: line 23 holds a bare LF line end (no CR): the door reads the "
              "lines around it as one, and every later line moves up; fix: convert the line ends "
              "to CR LF, as with unix2dos {cfg}",
              "1 error, 0 warnings"}},
        Case{"new-user level with a blank after it",
             config_line(10, "10 "),
             {"{cfg}:10: error: line 10 \"10 \" is not exactly the digits of a security level "
              "(0 to 255, no blank, no leading zero): no caller's level ever equals it, so every "
              "caller is turned away as not a new user; fix: write the host's new-user level on "
              "line 10 as its bare digits, such as 10",
              "1 error, 0 warnings"}},
        Case{"verified level above 255",
             config_line(11, "256"),
             {"{cfg}:11: error: line 11 \"256\" is not a verified level from 0 to 255: the door "
              "ends at start-up with \"Illegal function call\"; fix: write the level verified "
              "callers get on line 11, from 0 to 255, such as 20",
              "1 error, 0 warnings"}},
        Case{"door-information value beyond 16 bits",
             config_line(12, "40000"),
             {"{cfg}:12: error: line 12 \"40000\" lies outside the 16-bit range -32768 to "
              "32767: the door ends at start-up with \"Illegal function call\"; fix: write a value "
              "from -32768 to 32767 on line 12",
              "1 error, 0 warnings"}},
        Case{"settle delay that gives no wait",
             config_line(22, "-9"),
             {"{cfg}:22: warning: line 22 \"-9\" plus 9 seconds gives no wait between "
              "re-opening the port and dialing; fix: write 0 on line 22, or the seconds the modem "
              "needs beyond 9",
              "0 errors, 1 warning"}},
        Case{"settle delay that still waits", config_line(22, "-8.5"), {"0 errors, 0 warnings"}},
        Case{"relative log path with a drive",
             config_line(9, "C:tolvane.log"),
             {"{cfg}:9: warning: line 9 \"C:tolvane.log\" begins with the drive \"C:\", which "
              "is not mapped: it stays part of a relative path, so the door creates and writes a "
              "log of that name in the directory the host starts it in; fix: write the Linux "
              "path on line 9, beginning with /, without the drive",
              "0 errors, 1 warning"}},
        Case{"empty user-file path",
             config_line(8, ""),
             {"{cfg}:8: error: line 8 is empty: it names no file, and the door ends with \"File "
              "not found\" when it opens it; fix: write the path of the host's user file (USERS) "
              "on line 8",
              "1 error, 0 warnings"}}),
    name_of<Case>);

// Repeats the words of kStops in the checker, so a change of the wording there has to be made here
// too. The cases of the first suite have the same words written out in full.
const std::string kIllegalAtStartUp = ": the door ends at start-up with \"Illegal function call\"";

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(
    AsTheDoorDoes, CheckerCases,
    ::testing::Values(
        Case{
            "bare LF line ends throughout the configuration",
            [](SampleBbs& b) { SampleBbs::write_file(b.config_path, config_text(b.config, "\n")); },
            {"{cfg}:1: error: line 1 holds a bare LF line end (no CR): the door reads the lines "
             "around it as one, so the file has 1 line for the door, fewer than the 23 the door "
             "reads: the door ends at start-up with \"Input past end of file\" (23 bare LF line "
             "ends in it); fix: convert the line ends to CR LF, as with unix2dos {cfg}",
             "1 error, 0 warnings"}},
        Case{"settle delay without end",
             config_line(22, "1E400"),
             {"{cfg}:22: error: line 22 \"1E400\" is not a finite number of seconds from -32768 "
              "to 32767" +
                  kIllegalAtStartUp +
                  "; fix: write the seconds to add to the settle time on line 22, such as 0",
              "1 error, 0 warnings"}},
        Case{"settle delay beyond 16 bits",
             config_line(22, "99999"),
             {"{cfg}:22: error: line 22 \"99999\" is not a finite number of seconds from -32768 "
              "to 32767" +
                  kIllegalAtStartUp +
                  "; fix: write the seconds to add to the settle time on line 22, such as 0",
              "1 error, 0 warnings"}},
        Case{"settle delay over a minute",
             config_line(22, "61"),
             {"{cfg}:22: warning: line 22 \"61\" adds 61 seconds to the 9-second settle time: "
              "the door waits 70 seconds after re-opening the port before it dials, while the "
              "caller waits for the call; fix: write 0 on line 22, or the few seconds the modem "
              "needs beyond 9",
              "0 errors, 1 warning"}},
        Case{"settle delay of a minute", config_line(22, "60"), {"0 errors, 0 warnings"}}),
    name_of<Case>);

TEST_F(CheckerTest, NewUserLevelMustBeExactlyTheDigits) {
  // The good texts take in both ends of the range, 0 and 255. The bad ones each break the rule in
  // one way: a blank before or after, a leading zero, a decimal point, a value one too high,
  // nothing at all, and in "1O" a capital letter O in place of the zero.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10", true},   {"0", true},     {"255", true},  {" 10", false}, {"10 ", false},
      {"010", false}, {"10.0", false}, {"256", false}, {"", false},    {"1O", false}};
  for (const auto& [text, good] : cases) {
    set_config(10, text);
    int status = -1;
    const std::vector<std::string> got = check(status);
    if (good) {
      // The totals must be the only line, so a message about some other line would fail the case
      // as well.
      EXPECT_THAT(got, ElementsAreArray({"0 errors, 0 warnings"})) << '"' << text << '"';
    } else {
      // Two lines are the one error and the totals. An ASSERT is needed here, because got[0] below
      // must not be read from an empty result; a failure ends the test without trying the texts
      // that remain.
      ASSERT_EQ(got.size(), 2U) << '"' << text << '"';
      // rfind from position 0 gives 0 only if the message begins with this text. The comparison
      // stops at "is not exactly", as the full wording is covered by the case with "10 " above.
      EXPECT_EQ(got[0].rfind(expand("{cfg}:10: error: line 10 \"" + text + "\" is not exactly"), 0),
                0U)
          << got[0];
      // An error has to show in the checker's status too, not only in the printed lines.
      EXPECT_EQ(status, kErrors);
    }
  }
}

}  // namespace
}  // namespace tolvane::check
