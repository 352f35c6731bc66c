// Tests of tolvane-check as a whole over small BBS fixtures in fresh temporary
// directories: the clean fixture, the command line, the binary, several
// configurations in one run, and the checker's words beside what the door
// itself does with the same board.
#include "checker.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "support/sample_bbs.h"
#include "tolvane_version.h"

namespace tolvane::check {
namespace {

TEST_F(CheckerTest, CleanFixtureGivesNoDiagnostic) {
  int status = -1;
  EXPECT_THAT(check(status), ElementsAreArray({"0 errors, 0 warnings"}));
  EXPECT_EQ(status, kClean);
}

TEST_P(CheckerCases, ReportsExactly) {
  const Case& c = GetParam();
  if (c.needs) {
    const std::string missing = c.needs();
    if (!missing.empty())
      GTEST_SKIP() << missing;
  }
  c.make(bbs_);
  const auto before = snapshot(bbs_.root);
  int status = -1;
  const std::vector<std::string> got = check(status);
  std::vector<std::string> expected;
  for (const auto& line : c.expected)
    expected.push_back(expand(line));
  EXPECT_THAT(got, ElementsAreArray(expected));
  expect_a_fix_in_each(got);
  const bool errors = expected.back().rfind("0 errors", 0) != 0;
  EXPECT_EQ(status, errors ? kErrors : kClean);
  EXPECT_EQ(snapshot(bbs_.root), before) << "the checker changed a file";
}

TEST_F(CheckerTest, AFifoConfigurationOrListNeverHoldsTheChecker) {
  fifo_in_place (&SampleBbs::config_path)(bbs_);
  int status = -1;
  EXPECT_THAT(check(status), ::testing::IsEmpty());
  EXPECT_EQ(status, kCannotRun);
  EXPECT_EQ(err_, "tolvane-check: cannot read the configuration: Path/File access error: " +
                      bbs_.config_path + " (a FIFO, not a plain file)\n");

  SampleBbs other;
  fifo_door_file("zelkal")(other);
  EXPECT_THAT(run({other.config_path, "--explain", "212-555-1234", "N", "--at", "12:00"}, status),
              ElementsAreArray(std::vector<std::string>{
                  "Screening 212-555-1234, long distance N, at 12:00",
                  "The door ends here with the error: Tolvane: Path/File access error: " +
                      other.door_dir + "/zelkal"}));
  EXPECT_EQ(status, kErrors);
}

TEST_F(CheckerTest, BadCommandLinesCannotRun) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {bbs_.config_path, "--verbose"},
      {bbs_.config_path, "--explain", "2125551234", "N"},
      {bbs_.config_path, "--explain", "212-555-1234", "X"},
      {bbs_.config_path, "--explain", "212-555-1234", "N", "--at", "8:00"},
      {bbs_.config_path, "--explain", "212-555-1234"},
      {bbs_.root + "/missing.cfg"},
      {bbs_.root + "/missing.cfg", "--explain", "212-555-1234", "N"},
  };
  for (const auto& args : cases) {
    int status = -1;
    EXPECT_THAT(run(args, status), ::testing::IsEmpty());
    EXPECT_EQ(status, kCannotRun) << ::testing::PrintToString(args);
    EXPECT_FALSE(err_.empty());
  }
  int status = -1;
  run({bbs_.root + "/missing.cfg"}, status);
  EXPECT_EQ(err_, "tolvane-check: cannot read the configuration: File not found: " + bbs_.root +
                      "/missing.cfg\n");
}

TEST(CheckerBinary, WithoutArgumentCannotRun) {
  EXPECT_EQ(run_binary({}).first, kCannotRun);
}

TEST(CheckerBinary, HelpAndVersionAloneOnStandardOutput) {
  const auto [version_status, version] = run_binary({"--version"});
  EXPECT_EQ(version_status, kClean);
  EXPECT_EQ(version, std::string("tolvane-check ") + kVersion + "\n");
  const auto [help_status, help] = run_binary({"--help"});
  EXPECT_EQ(help_status, kClean);
  EXPECT_THAT(lines_of(help), ::testing::Contains("usage: tolvane-check [--user NAME] CONFIG..."));
  EXPECT_EQ(run_binary({"--help", "--version"}).first, kCannotRun);
}

TEST(CheckerBinary, FreshDemoSampleHasOnlyItsMissingCom1Link) {
  const test_support::SampleBbs scratch;  // a fresh temporary directory to create the demo in
  const std::string root = scratch.root + "/demo";
  // The sample board's own command line, as the guide gives it; what it
  // prints goes nowhere.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0)
      ::_exit(126);
    ::execl(PYTHON3_EXECUTABLE, PYTHON3_EXECUTABLE, TOLVANE_SOURCE_DIR "/tools/sample_bbs.py",
            root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << "tools/sample_bbs.py did not create the demo";

  const auto [status, output] = run_binary({root + "/node1/tolvane.cfg"});
  EXPECT_THAT(lines_of(output),
              ElementsAreArray(std::vector<std::string>{
                  root +
                      "/node1/com1: error: no com1 link for port 1 of "
                      "configuration line 2: a caller on the modem ends the "
                      "door with \"Device unavailable\"; local logins still work; fix: link "
                      "it to the modem's serial device, as with ln -s /dev/ttyS0 " +
                      root + "/node1/com1",
                  "1 error, 0 warnings"}));
  EXPECT_EQ(status, kErrors);
}

// ---- Beside the door ---------------------------------------------------------

// The door run on the simulated platform where it decides, with a caller on the
// modem who asks for a callback to 212-555-1234, not long distance, at `hh`:`mm`.
// Gives the console's first "Tolvane: " line, its fixture paths named as in the
// expected lines; else how the run ended for the caller; `seen` takes what the
// caller was sent.
std::string door_ends(const SampleBbs& b, int hh = 10, int mm = 0, std::string* seen = nullptr) {
  sim::SimPlatform sim;
  sim.set_wall_clock({2026, 12, 23, hh, mm, 0, 0});
  test_support::caller_answers(sim, "    Press any key to continue\r\n", "", 1.5);
  test_support::caller_answers(sim, "(A)bort and return to PCBoard ", "C");
  test_support::caller_answers(sim, "Area code: ", "212");
  test_support::caller_answers(sim, "Exchange: ", "555");
  test_support::caller_answers(sim, "Line number: ", "1234");
  test_support::caller_answers(sim, "Long distance (Y/N)? ", "N");
  test_support::caller_answers(sim, "(R)e-enter, (A)bort or (C)ontinue? ", "C");
  // A path the shifted lines make relative lands in the fixture, not in the
  // directory the tests run in.
  const fs::path here = fs::current_path();
  fs::current_path(b.root);
  test_support::run_door(sim, b);
  fs::current_path(here);
  if (seen != nullptr)
    *seen = sim.caller_received();
  const std::string console = sim.console_text();
  const auto at = console.find("Tolvane: ");
  if (at == std::string::npos) {
    if (console.find("Sorry, this door is for verifying new users only.") != std::string::npos)
      return "the caller is turned away as not a new user";
    if (sim.caller_received().empty())
      return "the caller on the modem is sent nothing, and the door returns";
    return "no error";
  }
  std::string line = console.substr(at, console.find('\n', at) - at);
  for (const auto& [path, name] :
       std::vector<std::pair<std::string, std::string>>{{b.config_path, "{cfg}"},
                                                        {b.door_dir, "{door}"},
                                                        {b.users_path, "{users}"},
                                                        {b.log_path, "{log}"},
                                                        {b.root, "{root}"}}) {
    for (auto p = line.find(path); p != std::string::npos; p = line.find(path))
      line.replace(p, path.size(), name);
  }
  return line;
}

// A mistake the checker once let through, or judged more or less gravely than
// the door acts on it: what the checker says, and what the door does with the
// same board; where given, the checker's fix applied as it is written, which
// must leave the board clean.
struct BesideTheDoor {
  std::string name;
  std::function<void(SampleBbs&)> make;
  std::vector<std::string> checker;
  std::function<std::string(SampleBbs&)> door;
  std::string door_does;
  std::function<void(SampleBbs&)> fix = {};
};

void PrintTo(const BesideTheDoor& c, std::ostream* os) {
  *os << c.name;
}

class CheckerBesideTheDoor : public CheckerTest,
                             public ::testing::WithParamInterface<BesideTheDoor> {};

TEST_P(CheckerBesideTheDoor, SaysWhatTheDoorDoes) {
  const BesideTheDoor& c = GetParam();
  c.make(bbs_);
  int status = -1;
  const std::vector<std::string> got = check(status);
  std::vector<std::string> expected;
  for (const auto& line : c.checker)
    expected.push_back(expand(line));
  EXPECT_THAT(got, ElementsAreArray(expected));
  const bool errors = expected.back().rfind("0 errors", 0) != 0;
  EXPECT_EQ(status, errors ? kErrors : kClean);
  expect_a_fix_in_each(got);

  EXPECT_EQ(c.door(bbs_), c.door_does);

  if (c.fix) {
    c.fix(bbs_);
    EXPECT_THAT(check(status), ElementsAreArray({"0 errors, 0 warnings"})) << "after the fix";
  }
}

// The door's ending at the given time of day.
std::function<std::string(SampleBbs&)> door_at(int hh, int mm = 0) {
  return [hh, mm](SampleBbs& b) { return door_ends(b, hh, mm); };
}

// The door run twice: what the second run meets after the first.
std::string door_twice(SampleBbs& b) {
  door_ends(b);
  return door_ends(b);
}

// Whether the door refuses the number at hh:00 for its dialing time, as its
// activity log tells.
std::function<std::string(SampleBbs&)> dial_time_at(int hh) {
  return [hh](SampleBbs& b) {
    door_ends(b, hh);
    return SampleBbs::read_file(b.log_path).find("Illegal dial time") != std::string::npos
               ? "the number is refused for its dialing time"
               : "the number is not refused for its dialing time";
  };
}

// Whether the sysop's notes after a Ctrl-Z at the log's end outlive a run.
std::string log_notes_after_a_run(SampleBbs& b) {
  door_ends(b);
  return SampleBbs::read_file(b.log_path).find("notes") != std::string::npos ? "the notes are kept"
                                                                             : "the notes are gone";
}

// What one run does to the user file's size.
std::string user_file_after_a_run(SampleBbs& b) {
  const auto before = fs::file_size(b.users_path);
  door_ends(b);
  const auto after = fs::file_size(b.users_path);
  return "the user file goes from " + std::to_string(before) + " to " + std::to_string(after) +
         " bytes" + (after % 400 != 0 ? ", not whole 400-byte records" : "");
}

// Whether the second caller is shown the text the first run logged.
std::string welcome_after_a_run(SampleBbs& b) {
  door_ends(b);
  const std::string logged = SampleBbs::read_file(b.door_dir + "/welcome");
  std::string seen;
  door_ends(b, 10, 0, &seen);
  const std::string last_entry = logged.substr(logged.rfind("\r\n", logged.size() - 3) + 2);
  return seen.find(last_entry) != std::string::npos ? "the next caller is shown the log's entries"
                                                    : "the next caller is shown no log entry";
}

// What the caller is shown of the welcome text's first line.
std::string welcome_seen(SampleBbs& b) {
  std::string seen;
  door_ends(b, 10, 0, &seen);
  const auto at = seen.find("Welcome");
  return at == std::string::npos ? "no welcome" : "the caller is shown " + seen.substr(at - 3, 10);
}

// The door's ending, and whether it made a file named as `path_line` names it,
// blank and all.
std::function<std::string(SampleBbs&)> door_makes(std::string SampleBbs::*path) {
  return [path](SampleBbs& b) {
    const std::string ending = door_ends(b);
    return ending + "; " + (fs::exists(b.*path + " ") ? "it creates" : "it creates no") +
           " a file whose name ends with a blank";
  };
}

// Configuration line n set to a path of the fixture: {door}, {users} and {log}
// stand for its door directory, user file and activity log.
std::function<void(SampleBbs&)> path_line(int n, std::string text) {
  return [n, text](SampleBbs& b) {
    std::string path = text;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"{door}", b.door_dir}, {"{users}", b.users_path}, {"{log}", b.log_path}}) {
      if (const auto at = path.find(name); at != std::string::npos)
        path.replace(at, name.size(), value);
    }
    config_line(n, path)(b);
  };
}

// The 23 lines with a remark line inserted before line `at`. Read as a path, the
// remark names a file in a directory that does not exist, so that a door run
// creates nothing outside the fixture.
std::function<void(SampleBbs&)> line_inserted(int at) {
  return [at](SampleBbs& b) {
    std::string text;
    for (int n = 1; n <= 23; ++n) {
      if (n == at)
        text += "; modem moved to com1, see notes/modem.txt\r\n";
      text += b.config[static_cast<std::size_t>(n - 1)] + "\r\n";
    }
    SampleBbs::write_file(b.config_path, text);
  };
}

const std::string kBom = "\xEF\xBB\xBF";

// The configuration as an editor saves it in UTF-16 (little-endian, with its
// byte-order mark); with `mark` false, without the mark.
std::function<void(SampleBbs&)> utf16_configuration(bool mark) {
  return [mark](SampleBbs& b) {
    std::string wide = mark ? "\xFF\xFE" : "";
    for (const char c : config_text(b.config)) {
      wide += c;
      wide += '\0';
    }
    SampleBbs::write_file(b.config_path, wide);
  };
}

// A command of the fix run as written, by the shell.
std::function<void(SampleBbs&)> shell(std::string command) {
  return [command](SampleBbs& b) {
    std::string expanded = command;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"{cfg}", b.config_path}, {"{log}", b.log_path}}) {
      for (auto at = expanded.find(name); at != std::string::npos; at = expanded.find(name))
        expanded.replace(at, name.size(), value);
    }
    ASSERT_EQ(std::system(expanded.c_str()), 0) << expanded;
  };
}

// Each row: the board's mistake, the checker's words, and what the door itself
// does with that board where it decides (the activity log, the user file and the
// lists read as the door reads them, at the times of day named).
INSTANTIATE_TEST_SUITE_P(
    Slips, CheckerBesideTheDoor,
    ::testing::Values(
        BesideTheDoor{
            "log on zelkver",
            path_line(9, "{door}/zelkver"),
            {"{door}/zelkver: error: line 9 (the activity log) and line 1 (zelkver in the door "
             "directory) name one file: the door appends the log's entries to zelkver, and every "
             "later screening ends with \"Input past end of file\"; fix: change line 9 so that "
             "the activity log has a file of its own, apart from zelkver",
             "1 error, 0 warnings"},
            door_twice,
            "Tolvane: Input past end of file: {door}/zelkver"},
        BesideTheDoor{
            "log on the user file",
            path_line(9, "{users}"),
            {"{users}: error: line 8 (the host user file) and line 9 (the activity log) name one "
             "file: each run appends log text to the user file, so every later record moves and "
             "callers' records are read wrongly; fix: change line 9 so that the activity log has "
             "a file of its own, apart from the host user file",
             "1 error, 0 warnings"},
            user_file_after_a_run,
            "the user file goes from 1200 to 1416 bytes, not whole 400-byte records"},
        BesideTheDoor{
            "log on the welcome text",
            path_line(9, "{door}/welcome"),
            {"{door}/welcome: error: line 9 (the activity log) and line 1 (the welcome text in the "
             "door directory) name one file: the names and numbers of callers that the log holds "
             "are shown to every caller; fix: change line 9 so that the activity log has a file "
             "of its own, apart from the welcome text",
             "1 error, 0 warnings"},
            welcome_after_a_run,
            "the next caller is shown the log's entries"},
        BesideTheDoor{
            "door-information file on the user file",
            path_line(4, "{users}"),
            {"{users}: warning: the caller's record number 8224 (door-information file) names no "
             "record of the file (3 records): the record reads as zeros, and the caller is turned "
             "away; fix: check that line 8 names the user file of the host that writes line 4's "
             "file",
             "{users}: error: line 4 (the door-information file) and line 8 (the host user file) "
             "name one file: the door writes the door-information value into the user file's "
             "first record and reads the caller's record number from a user record; fix: change "
             "line 4 so that the door-information file has a file of its own, apart from the host "
             "user file",
             "1 error, 1 warning"},
            door_at(10),
            "the caller is turned away as not a new user"},
        BesideTheDoor{"line 2 COM1",
                      config_line(2, "COM1"),
                      {"{cfg}:2: error: line 2 \"COM1\" is not a number: the door reads it as 0, "
                       "a node without a port, and every caller on the modem is refused; fix: "
                       "write 1 on line 2 for com1 (2 for com2)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "the caller on the modem is sent nothing, and the door returns"},
        BesideTheDoor{"line 2 empty",
                      config_line(2, ""),
                      {"{cfg}:2: error: line 2 is empty: the door reads it as 0, a node without "
                       "a port, and every caller on the modem is refused; fix: write 1 on line 2 "
                       "for com1 (2 for com2)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "the caller on the modem is sent nothing, and the door returns"},
        BesideTheDoor{"user file /dev/null",
                      config_line(8, "/dev/null"),
                      {"/dev/null: error: the host user file of configuration line 8 is a memory "
                       "device: every caller's record reads as zeros or not at all, every caller "
                       "is turned away, and nothing the door writes is kept; fix: change line 8 "
                       "to the host's user file (USERS in the host's main directory)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "the caller is turned away as not a new user"},
        BesideTheDoor{"remark at the top",
                      line_inserted(1),
                      {"{cfg}:1: error: the lines are shifted by one from here: line 1 \"; modem "
                       "moved to com1, see notes/modem.txt\" looks inserted, for each later line "
                       "holds the value "
                       "meant for the line before it, and the door reads every one of them in the "
                       "wrong place; fix: delete line 1 (the door takes no remarks before line "
                       "24)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: File not found: 2400"},
        BesideTheDoor{"line inserted after line 8",
                      line_inserted(9),
                      {"{cfg}:9: error: the lines are shifted by one from here: line 9 \"; modem "
                       "moved to com1, see notes/modem.txt\" looks inserted, for each later line "
                       "holds the value "
                       "meant for the line before it, and the door reads every one of them in the "
                       "wrong place; fix: delete line 9 (the door takes no remarks before line "
                       "24)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: Path not found: ; modem moved to com1, see notes/modem.txt"},
        BesideTheDoor{"CR CR LF line ends",
                      [](SampleBbs& b) {
                        SampleBbs::write_file(b.config_path, config_text(b.config, "\r\r\n"));
                      },
                      {"{cfg}:1: error: line 1 ends with CR CR LF, as line ends converted to CR "
                       "LF twice do: the door reads an empty line after it, and every later line "
                       "moves down (23 such line ends in the file); fix: convert the line ends "
                       "back to CR LF, as with sed -i 's/\\r\\r$/\\r/' {cfg}",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: File not found"},
        BesideTheDoor{"UTF-8 byte-order mark",
                      [](SampleBbs& b) {
                        SampleBbs::write_file(b.config_path, kBom + config_text(b.config));
                      },
                      {"{cfg}:1: error: the file begins with a UTF-8 byte-order mark (the bytes "
                       "EF BB BF), which the door reads as the start of line 1, so line 1 names "
                       "no door directory; fix: save the file without the mark, as with sed -i "
                       "'1s/^\\xEF\\xBB\\xBF//' {cfg}",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: Path not found: " + kBom + "{door}/welcome"},
        BesideTheDoor{"line 5 deleted",
                      [](SampleBbs& b) {
                        std::string text;
                        for (int n = 1; n <= 23; ++n) {
                          if (n != 5)
                            text += b.config[static_cast<std::size_t>(n - 1)] + "\r\n";
                        }
                        SampleBbs::write_file(b.config_path, text + "remark 24\r\n");
                      },
                      {"{cfg}:5: error: the lines are shifted by one from here: a line looks "
                       "missing before line 5, for each line from here holds the value meant for "
                       "the line after it, and the door reads every one of them in the wrong "
                       "place; fix: insert the missing line 5 (an empty line where the door does "
                       "not use it)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "the caller is turned away as not a new user"},
        BesideTheDoor{"welcome with a byte-order mark",
                      [](SampleBbs& b) { b.write_door_file("welcome", kBom + "Welcome\r\n"); },
                      {"{door}/welcome:1: warning: the file begins with a UTF-8 byte-order mark "
                       "(the bytes EF BB BF), which the caller sees as \"\\xEF\\xBB\\xBF\" "
                       "before the first line; fix: save the file without the mark, as with sed "
                       "-i '1s/^\\xEF\\xBB\\xBF//' {door}/welcome",
                       "0 errors, 1 warning"},
                      welcome_seen,
                      "the caller is shown " + kBom + "Welcome"},
        BesideTheDoor{"zelkal with CR CR LF line ends",
                      door_file("zelkal", "???-???-????,N,1,ATDT%01%02%003\r\r\n"),
                      {"{door}/zelkal:2: warning: empty line (or blanks) after the last record: "
                       "the door reads it as the start of another record and ends with \"Input "
                       "past end of file\" whenever no rule is chosen for a number: at any time "
                       "for a number that no rule matches, and at 00:00 and at 24:00 for numbers "
                       "the rules match; fix: the line ends are CR CR LF, as line ends converted "
                       "to CR LF twice leave: convert them back to CR LF, as with sed -i "
                       "'s/\\r\\r$/\\r/' {door}/zelkal",
                       "0 errors, 1 warning"},
                      door_at(0),
                      "Tolvane: Input past end of file: {door}/zelkal"},
        BesideTheDoor{"user file path ending in a blank",
                      path_line(8, "{users} "),
                      {"{cfg}:8: error: line 8: \"{users} \" ends with a blank, which the door "
                       "keeps as part of the name: no such user file exists, so the door creates "
                       "it empty, every caller's record reads as zeros, and every caller is "
                       "turned away; fix: delete the blank at the end of line 8",
                       "1 error, 0 warnings"},
                      door_makes(&SampleBbs::users_path),
                      "the caller is turned away as not a new user; it creates a file whose name "
                      "ends with a blank"},
        BesideTheDoor{"log path ending in a blank",
                      path_line(9, "{log} "),
                      {"{cfg}:9: warning: line 9: \"{log} \" ends with a blank, which the door "
                       "keeps as part of the name: the door creates and writes a new log of that "
                       "name; fix: delete the blank at the end of line 9",
                       "0 errors, 1 warning"},
                      door_makes(&SampleBbs::log_path),
                      "no error; it creates a file whose name ends with a blank"},
        BesideTheDoor{"empty last line of zelkal, at midnight",
                      door_file("zelkal", kRule + "\r\n"),
                      {"{door}/zelkal:2: warning: empty line (or blanks) after the last record: "
                       "the door reads it as the start of another record and ends with \"Input "
                       "past end of file\" whenever no rule is chosen for a number: at any time "
                       "for a number that no rule matches, and at 00:00 and at 24:00 for numbers "
                       "the rules match; fix: delete the empty last line of zelkal (line 2)",
                       "0 errors, 1 warning"},
                      door_at(0),
                      "Tolvane: Input past end of file: {door}/zelkal"},
        BesideTheDoor{"empty last line of zelkal, in the day",
                      door_file("zelkal", kRule + "\r\n"),
                      {"{door}/zelkal:2: warning: empty line (or blanks) after the last record: "
                       "the door reads it as the start of another record and ends with \"Input "
                       "past end of file\" whenever no rule is chosen for a number: at any time "
                       "for a number that no rule matches, and at 00:00 and at 24:00 for numbers "
                       "the rules match; fix: delete the empty last line of zelkal (line 2)",
                       "0 errors, 1 warning"},
                      door_at(10),
                      "no error"},
        BesideTheDoor{"empty last line of zelktime that no try reaches, at midnight",
                      door_file("zelktime", "1,00:00,24:00\r\n\r\n"),
                      {"0 errors, 0 warnings"},
                      door_at(0),
                      "no error"},
        BesideTheDoor{"empty last line of zelktime that no try reaches, in the day",
                      door_file("zelktime", "1,00:00,24:00\r\n\r\n"),
                      {"0 errors, 0 warnings"},
                      door_at(10),
                      "no error"},
        BesideTheDoor{"empty last line of zelktime that a second try reaches",
                      [](SampleBbs& b) {
                        b.write_door_file("zelkal", "???-???-????,N,2,ATDT%01%02%003\r\n" + kRule);
                        b.write_door_file("zelktime", "1,08:00,21:00\r\n2,00:00,24:00\r\n\r\n");
                      },
                      {"{door}/zelktime:3: warning: empty line (or blanks) after the last record: "
                       "the door reads it as the start of another record and ends with \"Input "
                       "past end of file\" when the rules' tries read past the last window: from "
                       "00:01 to 08:00 and from 21:00 to 23:59; fix: delete the empty last line of "
                       "zelktime (line 3)",
                       "{door}/zelkal:1: warning: rule \"???-???-????\" (N, group \"2\") is not "
                       "chosen from 00:01 to 08:00 although a window of its group is open then: "
                       "for 000-000-0000 its try reads the window of group \"1\" from 08:00 to "
                       "21:00 (zelktime line 1), closed then; fix: put a window of group \"2\" "
                       "ahead of the windows its try reads in zelktime, or the rule on zelkal line "
                       "1 ahead of the rules tried first (tolvane-check CONFIG --explain "
                       "000-000-0000 N --at 00:01 shows each step)",
                       "{door}/zelkal:1: warning: rule \"???-???-????\" (N, group \"2\") is not "
                       "chosen from 21:00 to 23:59 although a window of its group is open then: "
                       "for 000-000-0000 its try reads the window of group \"1\" from 08:00 to "
                       "21:00 (zelktime line 1), closed then; fix: put a window of group \"2\" "
                       "ahead of the windows its try reads in zelktime, or the rule on zelkal line "
                       "1 ahead of the rules tried first (tolvane-check CONFIG --explain "
                       "000-000-0000 N --at 21:00 shows each step)",
                       "{door}/zelkal:2: error: rule \"???-???-????\" (N, group \"1\") is never "
                       "chosen at any time from 00:00 to 24:00: when a window of its group is "
                       "open, for 000-000-0000 the rule of zelkal line 1 is chosen first from "
                       "08:01 to 20:59; fix: put a window of group \"1\" ahead of the windows its "
                       "try reads in zelktime, or the rule on zelkal line 2 ahead of the rules "
                       "tried first (tolvane-check CONFIG --explain 000-000-0000 N --at 12:00 "
                       "shows each step)",
                       "1 error, 3 warnings"},
                      door_at(22),
                      "Tolvane: Input past end of file: {door}/zelktime"},
        BesideTheDoor{"a window across midnight",
                      door_file("zelktime", "1,22:00,06:00\r\n"),
                      {"{door}/zelktime:1: error: the window of group \"1\" from \"22:00\" to "
                       "\"06:00\" is never open: no time from 00:00 to 24:00 lies strictly "
                       "between its start and its end in the door's text comparison (its end is "
                       "not after its start: a window across midnight is written as two windows "
                       "of one group); it stops the rule of zelkal line 1, which is then never "
                       "chosen; fix: in place of zelktime line 1 write the window "
                       "\"1,00:00,06:00\" and right after it \"1,22:00,24:00\", and in zelkal "
                       "write each rule of group \"1\" twice, the copy right after it (the door "
                       "reads the windows forward only: the copy's try reads the second one)",
                       "1 error, 0 warnings"},
                      dial_time_at(23),
                      "the number is refused for its dialing time",
                      [](SampleBbs& b) {
                        b.write_door_file("zelktime", "1,00:00,06:00\r\n1,22:00,24:00\r\n");
                        b.write_door_file("zelkal", kRule + kRule);
                      }},
        BesideTheDoor{"line 1 with a drive",
                      path_line(1, "C:{door}"),
                      {"{cfg}:1: error: line 1 \"C:{door}\" begins with the drive \"C:\", which is "
                       "not mapped: it stays part of a relative path, so the door finds no door "
                       "directory of that name and ends at start-up with \"Path not found\"; fix: "
                       "write the Linux path on line 1, beginning with /, without the drive",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: Path not found: C:{door}/welcome",
                      path_line(1, "{door}")},
        // The door runs in the host's directory, where the relative name is found;
        // the checker, run elsewhere, cannot know that directory.
        BesideTheDoor{"line 4 a relative path",
                      [](SampleBbs& b) {
                        fs::rename(b.door_info_path, b.root + "/PCBOARD.SYS");
                        config_line(4, "PCBOARD.SYS")(b);
                      },
                      {"{cfg}:4: warning: line 4 \"PCBOARD.SYS\" is a relative path: the door "
                       "takes it from the directory the host starts it in, so what it finds "
                       "depends on that directory, which the checker cannot know, and the file is "
                       "not checked; fix: write the full path, beginning with /, on line 4",
                       "0 errors, 1 warning"},
                      door_at(10),
                      "no error",
                      [](SampleBbs& b) { config_line(4, b.root + "/PCBOARD.SYS")(b); }},
        BesideTheDoor{"configuration saved as UTF-16",
                      utf16_configuration(true),
                      {"{cfg}:1: error: the file is written in UTF-16 (it begins with the "
                       "byte-order mark FF FE): the door drops the NULs between its characters "
                       "but reads the mark as the start of line 1, so line 1 names no door "
                       "directory; fix: convert it to the PC character set, as with iconv -f "
                       "UTF-16 -t CP437 {cfg} > {cfg}.new && mv {cfg}.new {cfg}",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: Path not found: \xFF\xFE{door}/welcome",
                      shell("iconv -f UTF-16 -t CP437 {cfg} > {cfg}.new && mv {cfg}.new {cfg}")},
        // Without the mark the door reads the ASCII text as it stands.
        BesideTheDoor{"configuration saved as UTF-16 without a byte-order mark",
                      utf16_configuration(false),
                      {"{cfg}:1: warning: the file is written in UTF-16: the door drops the NULs "
                       "between its characters, so it reads the lines as written only while "
                       "every character is ASCII (any other becomes another character); fix: "
                       "convert it to the PC character set, as with iconv -f UTF-16LE -t CP437 "
                       "{cfg} > {cfg}.new && mv {cfg}.new {cfg}",
                       "0 errors, 1 warning"},
                      door_at(10),
                      "no error",
                      shell("iconv -f UTF-16LE -t CP437 {cfg} > {cfg}.new && mv {cfg}.new {cfg}")},
        BesideTheDoor{
            "notes after a Ctrl-Z at the log's end",
            [](SampleBbs& b) { SampleBbs::write_file(b.log_path, "an entry\r\n\x1anotes\r\n"); },
            {"{log}: error: a Ctrl-Z (end-of-file mark) lies among the activity log's "
             "last 128 bytes, at byte 10: the door's next append cuts the log at the "
             "Ctrl-Z, and the 5 characters after it are lost; fix: delete the Ctrl-Z "
             "while no node runs the door, as with sed -i 's/\\x1a//' {log}",
             "1 error, 0 warnings"},
            log_notes_after_a_run,
            "the notes are gone",
            shell("sed -i 's/\\x1a//' {log}")},
        BesideTheDoor{"notes after a Ctrl-Z past zelktext line 28",
                      [](SampleBbs& b) {
                        b.write_door_file(
                            "zelktext",
                            SampleBbs::read_file(b.door_dir + "/zelktext") + "\x1anotes\r\n");
                      },
                      {"{door}/zelktext:29: warning: a Ctrl-Z (end-of-file mark) ends the file "
                       "here for the door: the 5 characters after it are never read, and hold "
                       "nothing the door shows; fix: delete the Ctrl-Z (shown as ^Z in an editor) "
                       "on line 29",
                       "0 errors, 1 warning"},
                      door_at(10),
                      "no error",
                      [](SampleBbs& b) {
                        std::string text = SampleBbs::read_file(b.door_dir + "/zelktext");
                        text.erase(text.find('\x1a'), 1);
                        b.write_door_file("zelktext", text);
                      }},
        BesideTheDoor{"notes after a Ctrl-Z after the welcome text",
                      door_file("welcome", "Welcome\r\n\x1anotes\r\n"),
                      {"0 errors, 0 warnings"},
                      door_at(10),
                      "no error"},
        BesideTheDoor{"activity log on /dev/full",
                      config_line(9, "/dev/full"),
                      {"/dev/full: error: the activity log of configuration line 9 is /dev/full, "
                       "a device on which every write fails: the door ends with \"Disk full\" "
                       "when the caller chooses to continue; fix: change line 9 to a plain file, "
                       "such as tolvane.log in the host's directory (or /dev/null to keep no log)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "Tolvane: Disk full: /dev/full",
                      config_line(9, "/dev/null")},
        BesideTheDoor{"a 0-byte user file",
                      [](SampleBbs& b) {
                        fs::copy_file(b.users_path, b.root + "/users.bak");
                        SampleBbs::write_file(b.users_path, "");
                      },
                      {"{users}: error: the host user file of configuration line 8 is empty: it "
                       "holds no record, every caller's record reads as zeros (security level 0), "
                       "and every caller is turned away; fix: change line 8 to the host's user "
                       "file (USERS in the host's main directory), or restore it from a backup",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "the caller is turned away as not a new user",
                      [](SampleBbs& b) {
                        fs::copy_file(b.root + "/users.bak", b.users_path,
                                      fs::copy_options::overwrite_existing);
                      }},
        BesideTheDoor{"line 2 0 with a caller on the modem",
                      config_line(2, "0"),
                      {"{cfg}:2: error: line 2 \"0\" names no serial port, and the "
                       "door-information file shows a caller on the modem (connect speed "
                       "\"2400\"): every caller on the modem is refused (\"Cannot call back: "
                       "configuration line 2 names no serial port\"); fix: write 1 on line 2 for "
                       "com1 (2 for com2)",
                       "1 error, 0 warnings"},
                      door_at(10),
                      "the caller on the modem is sent nothing, and the door returns",
                      config_line(2, "1")}),
    name_of<BesideTheDoor>);

// Several configurations in one run, options anywhere: each its summary, one
// total, the status the worst of them.
TEST_F(CheckerTest, SeveralConfigurationsInOneRun) {
  SampleBbs second;  // no com1 link, though line 2 names port 1
  int status = -1;
  const auto got = run({bbs_.config_path, "--", second.config_path}, status);
  EXPECT_THAT(got, ElementsAreArray(std::vector<std::string>{
                       bbs_.config_path + ": 0 errors, 0 warnings",
                       second.node_dir +
                           "/com1: error: no com1 link for port 1 of configuration "
                           "line 2: a caller on the modem ends the door with "
                           "\"Device unavailable\"; local logins still work; fix: "
                           "link it to the modem's serial device, as with ln -s "
                           "/dev/ttyS0 " +
                           second.node_dir + "/com1",
                       second.config_path + ": 1 error, 0 warnings",
                       "total: 1 error, 0 warnings in 2 configurations"}));
  EXPECT_EQ(status, kErrors);

  const auto first_order =
      run({bbs_.config_path, "--explain", "212-555-1234", "N", "--at", "12:00"}, status);
  EXPECT_EQ(status, kClean);
  EXPECT_EQ(run({"--at", "12:00", "--explain", "212-555-1234", "N", bbs_.config_path}, status),
            first_order);
  EXPECT_FALSE(first_order.empty());

  EXPECT_THAT(run({"-h"}, status),
              ::testing::Contains("usage: tolvane-check [--user NAME] CONFIG..."));
  EXPECT_EQ(status, kClean);
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--verbose", bbs_.config_path},
        std::vector<std::string>{bbs_.config_path, "--help"}}) {
    EXPECT_THAT(run(bad, status), ::testing::IsEmpty());
    EXPECT_EQ(status, kCannotRun);
    EXPECT_THAT(lines_of(err_),
                ::testing::Contains("usage: tolvane-check [--user NAME] CONFIG..."));
  }
}

}  // namespace
}  // namespace tolvane::check
