// Tests of tolvane-check over small BBS fixtures in fresh temporary directories:
// each fixture differs from a clean one by one problem, and the test asserts the
// exact diagnostics, the exit status, and that nothing on disk changed.
#include "checker.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "list_checks.h"
#include "posix/posix_platform.h"
#include "support/pty.h"
#include "support/sample_bbs.h"
#include "tolvane_version.h"

namespace tolvane::check {
namespace {

namespace fs = std::filesystem;
using test_support::SampleBbs;
using ::testing::ElementsAreArray;

// Every file under a directory with its bytes (link targets for links).
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (entry.is_symlink()) {
      files[path] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[path] = SampleBbs::read_file(path);
    } else {
      files[path] = "<dir>";
    }
  }
  return files;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The door's 23 configuration lines with CR LF ends.
std::string config_text(const std::array<std::string, 23>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\r\n";
  return text;
}

class CheckerTest : public ::testing::Test {
 protected:
  CheckerTest() : null_fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)), platform_(null_fd_, null_fd_) {
    fs::create_symlink(pty_.slave_path, bbs_.node_dir + "/com1");
  }
  ~CheckerTest() override { ::close(null_fd_); }

  // Runs the checker in-process; gives the lines written to standard output.
  std::vector<std::string> run(const std::vector<std::string>& args, int& status) {
    std::ostringstream out;
    std::ostringstream err;
    status = run_checker(args, platform_, out, err);
    err_ = err.str();
    return lines_of(out.str());
  }

  std::vector<std::string> check(int& status) { return run({bbs_.config_path}, status); }

  // Replaces the fixture's names in an expected line: {cfg} the configuration,
  // {node} its directory, {door} the door directory, {info} the
  // door-information file, {users} the host user file, {log} the activity log,
  // {root} the fixture's directory, {cwd} the working directory.
  std::string expand(std::string text) const {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{cfg}", bbs_.config_path},  {"{node}", bbs_.node_dir},
        {"{door}", bbs_.door_dir},    {"{info}", bbs_.door_info_path},
        {"{users}", bbs_.users_path}, {"{log}", bbs_.log_path},
        {"{root}", bbs_.root},        {"{cwd}", fs::current_path().string()}};
    for (const auto& [key, value] : names) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), value);
    }
    return text;
  }

  void set_config(int n, const std::string& text) {
    bbs_.config[static_cast<std::size_t>(n - 1)] = text;
    bbs_.write_config();
  }

  test_support::Pty pty_;
  SampleBbs bbs_;
  int null_fd_;
  PosixPlatform platform_;
  std::string err_;
};

TEST_F(CheckerTest, CleanFixtureGivesNoDiagnostic) {
  int status = -1;
  EXPECT_THAT(check(status), ElementsAreArray({"0 errors, 0 warnings"}));
  EXPECT_EQ(status, kClean);
}

// One problem per row, made in the clean fixture; the exact diagnostics follow,
// then the summary line.
struct Case {
  std::string name;
  std::function<void(SampleBbs&)> make;
  std::vector<std::string> expected;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::function<void(SampleBbs&)> config_line(int n, std::string text) {
  return [n, text](SampleBbs& b) {
    b.config[static_cast<std::size_t>(n - 1)] = text;
    b.write_config();
  };
}

std::function<void(SampleBbs&)> door_file(std::string name, std::string content) {
  return [name, content](SampleBbs& b) { b.write_door_file(name, content); };
}

std::function<void(SampleBbs&)> com1_link(std::string target) {
  return [target](SampleBbs& b) {
    fs::remove(b.node_dir + "/com1");
    if (!target.empty())
      fs::create_symlink(target, b.node_dir + "/com1");
  };
}

std::string lines_text(const std::string& stem, int count) {
  std::string text;
  for (int n = 1; n <= count; ++n)
    text += stem + " " + std::to_string(n) + "\r\n";
  return text;
}

class CheckerCases : public CheckerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CheckerCases, ReportsExactly) {
  const Case& c = GetParam();
  c.make(bbs_);
  const auto before = snapshot(bbs_.root);
  int status = -1;
  const std::vector<std::string> got = check(status);
  std::vector<std::string> expected;
  for (const auto& line : c.expected)
    expected.push_back(expand(line));
  EXPECT_THAT(got, ElementsAreArray(expected));
  const bool errors = expected.back().rfind("0 errors", 0) != 0;
  EXPECT_EQ(status, errors ? kErrors : kClean);
  EXPECT_EQ(snapshot(bbs_.root), before) << "the checker changed a file";
}

template <typename T>
std::string name_of(const ::testing::TestParamInfo<T>& info) {
  std::string name;
  for (char ch : info.param.name)
    name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
  return name;
}

const std::string kModem = "a caller on the modem ends the door with ";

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
              "reads: the door ends at start-up with \"Input past end of file\"",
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
              "file\"",
              "1 error, 0 warnings"}},
        Case{"line longer than the door keeps",
             config_line(6, std::string(4097, 'B')),
             {"{cfg}:6: error: line 6 is longer than 4096 characters: the door ends at start-up "
              "with \"Path/File access error\"",
              "1 error, 0 warnings"}},
        Case{"bare LF in line 23",
             [](SampleBbs& b) {
               std::string text = config_text(b.config);
               text.replace(text.rfind("\r\n"), 2, "\n");
               SampleBbs::write_file(b.config_path, text + "remark 24\r\n");
             },
             {"{cfg}:23: error: line 23 holds a bare LF line end (no CR): the door reads the "
              "lines around it as one, and every later line moves up",
              "1 error, 0 warnings"}},
        Case{"new-user level with a blank after it",
             config_line(10, "10 "),
             {"{cfg}:10: error: line 10 \"10 \" is not exactly the digits of a security level "
              "(0 to 255, no blank, no leading zero): no caller's level ever equals it, so every "
              "caller is turned away as not a new user",
              "1 error, 0 warnings"}},
        Case{"verified level above 255",
             config_line(11, "256"),
             {"{cfg}:11: error: line 11 \"256\" is not a verified level from 0 to 255: the door "
              "ends at start-up with \"Illegal function call\"",
              "1 error, 0 warnings"}},
        Case{"door-information value beyond 16 bits",
             config_line(12, "40000"),
             {"{cfg}:12: error: line 12 \"40000\" lies outside the 16-bit range -32768 to "
              "32767: the door ends at start-up with \"Illegal function call\"",
              "1 error, 0 warnings"}},
        Case{"port 01 hangs up the other port",
             config_line(2, "01"),
             {"{cfg}:2: error: line 2 \"01\" opens port 1, but only the text \"1\" makes the "
              "hang-up before the callback drop DTR on port 1: it drops DTR on port 2 (com2) "
              "instead, and the callback dials on a line that was never hung up",
              "1 error, 0 warnings"}},
        Case{"port 3 does not exist",
             config_line(2, "3"),
             {"{cfg}:2: error: line 2 \"3\" names no port (the last digit of its number must be "
              "1 or 2): " +
                  kModem + "\"Device unavailable\"",
              "1 error, 0 warnings"}},
        Case{"port 0: local logins only",
             config_line(2, "0"),
             {"{cfg}:2: warning: line 2 \"0\" names no serial port: only local logins work, and "
              "the door cannot call back a caller on the modem",
              "0 errors, 1 warning"}},
        Case{"speed N with a port",
             config_line(3, "N"),
             {"{cfg}:3: error: line 3 \"N\" gives speed 0, which no port opens: " + kModem +
                  "\"Bad file name\"",
              "1 error, 0 warnings"}},
        Case{"speed no port opens",
             config_line(3, "2401"),
             {"{cfg}:3: error: line 3 \"2401\" gives a speed no port opens (75, 110, 150, 300, "
              "600, 1200, 1800, 2400, 4800, 9600, 19200): " +
                  kModem + "\"Bad file name\"",
              "1 error, 0 warnings"}},
        Case{"negative speed opens at its size", config_line(3, "-2400"), {"0 errors, 0 warnings"}},
        Case{"settle delay that gives no wait",
             config_line(22, "-9"),
             {"{cfg}:22: warning: line 22 \"-9\" plus 9 seconds gives no wait between "
              "re-opening the port and dialing",
              "0 errors, 1 warning"}},
        Case{"settle delay that still waits", config_line(22, "-8.5"), {"0 errors, 0 warnings"}},
        Case{"relative log path with a drive",
             config_line(9, "C:tolvane.log"),
             {"{cfg}:9: warning: line 9 \"C:tolvane.log\" begins with the drive \"C:\", which "
              "is not mapped: it stays part of the path",
              "{cfg}:9: warning: line 9 \"C:tolvane.log\" is a relative path: the door takes it "
              "from the directory the host starts it in (for this check {cwd})",
              "0 errors, 2 warnings"}},
        Case{"empty user-file path",
             config_line(8, ""),
             {"{cfg}:8: error: line 8 is empty: it names no file, and the door ends with \"File "
              "not found\" when it opens it",
              "1 error, 0 warnings"}},
        Case{"no com1 link",
             com1_link(""),
             {"{node}/com1: error: no com1 link for port 1 of configuration line 2: " + kModem +
                  "\"Device unavailable\"; local logins still work",
              "1 error, 0 warnings"}},
        Case{"dangling com1 link",
             com1_link("/nonexistent/ttyUSB9"),
             {"{node}/com1: error: com1 is a link to \"/nonexistent/ttyUSB9\", which does not "
              "exist: " +
                  kModem + "\"Device unavailable\"",
              "1 error, 0 warnings"}},
        Case{"com1 leads to no terminal",
             com1_link("/dev/null"),
             {"{node}/com1: error: com1 leads to \"/dev/null\", which is not a terminal device: " +
                  kModem + "\"Device unavailable\"",
              "1 error, 0 warnings"}},
        Case{"com1 in upper case is found",
             [](SampleBbs& b) { fs::rename(b.node_dir + "/com1", b.node_dir + "/COM1"); },
             {"0 errors, 0 warnings"}}),
    name_of<Case>);

std::function<void(SampleBbs&)> truncate_file(std::string SampleBbs::*path, std::size_t size) {
  return [path, size](SampleBbs& b) { fs::resize_file(b.*path, size); };
}

const std::string kRule = "???-???-????,N,1,ATDT%01%02%003\r\n";
const std::string kEndsInRecord =
    "the door ends with \"Input past end of file\" whenever it reads this far";
const std::string kShiftedRecords = ", and every later record is read with shifted fields";
const std::string kNoTimeBetween =
    "no time from 00:00 to 24:00 lies strictly between its start and its end in the door's text "
    "comparison";
std::string verified_line(const std::string& number, const std::string& name) {
  return "\"" + number + "\",\"" + name + "\",\"01-02-2024\"\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    HostFiles, CheckerCases,
    ::testing::Values(
        Case{"door-information file missing",
             [](SampleBbs& b) { fs::remove(b.door_info_path); },
             {"{info}: error: the door-information file of configuration line 4 cannot be "
              "opened: the door ends at start-up with \"File not found\"",
              "1 error, 0 warnings"}},
        Case{"door-information file too short to read",
             truncate_file(&SampleBbs::door_info_path, 51),
             {"{info}: error: the door-information file is 51 bytes, shorter than the 52 the "
              "door reads: the door ends at start-up with \"Input past end of file\"",
              "1 error, 0 warnings"}},
        Case{"door-information file shorter than a record",
             truncate_file(&SampleBbs::door_info_path, 100),
             {"{info}: warning: the door-information file is 100 bytes, shorter than the host's "
              "128-byte record",
              "0 errors, 1 warning"}},
        Case{"record number 0",
             [](SampleBbs& b) { b.write_door_info("2400", 0, "SECRET"); },
             {"{info}: error: the caller's user-record number (bytes 23 and 24) is 0, which "
              "names no record: the door ends with \"Bad record number\"",
              "1 error, 0 warnings"}},
        Case{"record number past the user file",
             [](SampleBbs& b) { b.write_door_info("2400", 4, "SECRET"); },
             {"{users}: warning: the caller's record number 4 (door-information file) names no "
              "record of the file (3 records): the record reads as zeros, and the caller is "
              "turned away",
              "0 errors, 1 warning"}},
        Case{"user file not whole records",
             truncate_file(&SampleBbs::users_path, 1201),
             {"{users}: warning: the host user file is 1201 bytes, not a whole number of "
              "400-byte records",
              "0 errors, 1 warning"}},
        Case{"user file missing (the door would create it)",
             [](SampleBbs& b) { fs::remove(b.users_path); },
             {"{users}: error: the host user file of configuration line 8 does not exist: the "
              "door creates it empty, every caller's record then reads as zeros (security level "
              "0), and the caller is turned away",
              "1 error, 0 warnings"}},
        Case{"log directory missing",
             [](SampleBbs& b) { config_line(9, b.root + "/nolog/tolvane.log")(b); },
             {"{root}/nolog/tolvane.log: error: the directory of the activity log (configuration "
              "line 9) does not exist: the door ends with \"Path not found\"",
              "1 error, 0 warnings"}}),
    name_of<Case>);

INSTANTIATE_TEST_SUITE_P(
    TextFiles, CheckerCases,
    ::testing::Values(
        Case{"door directory missing",
             [](SampleBbs& b) { config_line(1, b.root + "/nodoor")(b); },
             {"{root}/nodoor: error: the door directory of configuration line 1 does not exist: "
              "the door ends at start-up with \"Path not found\"",
              "1 error, 0 warnings"}},
        Case{"door directory with backslashes and in another case",
             [](SampleBbs& b) { config_line(1, b.root + "\\DOOR")(b); },
             {"0 errors, 0 warnings"}},
        Case{"welcome missing",
             [](SampleBbs& b) { fs::remove(b.door_dir + "/welcome"); },
             {"{door}/welcome: error: does not exist: the door ends at start-up with \"File not "
              "found\"",
              "1 error, 0 warnings"}},
        Case{"welcome with a bare LF",
             door_file("welcome", "one\ntwo\r\nthree\r\n"),
             {"{door}/welcome:1: warning: line ends with a bare LF (no CR): the door shows the "
              "lines around it as one, and the caller's screen steps down without returning to "
              "the left",
              "0 errors, 1 warning"}},
        Case{"welcome of 51 lines",
             door_file("welcome", lines_text("Welcome", 51)),
             {"{door}/welcome: warning: the welcome text has 51 lines, more than the 50 text "
              "positions: the door shows every line (lines past 20 after the pause) and keeps "
              "the first 50 for the door text lines",
              "0 errors, 1 warning"}},
        Case{"welcome lines longer than the door keeps",
             door_file("welcome", "short\r\n" + std::string(5000, 'W') + "\r\n" +
                                      std::string(4097, 'V') + "\r\n" + std::string(4096, 'U')),
             {"{door}/welcome:2: warning: line is longer than 4096 characters: the door shows "
              "its first 4096 and drops the rest (2 such lines in the file)",
              "0 errors, 1 warning"}},
        Case{"welcome with text after a Ctrl-Z",
             door_file("welcome", "one\r\n\x1atwo\r\n"),
             {"{door}/welcome:2: error: a Ctrl-Z (end-of-file mark) ends the file here for the "
              "door: the 3 characters after it are never read",
              "1 error, 0 warnings"}},
        Case{"welcome ending in a Ctrl-Z",
             door_file("welcome", "one\r\n\x1a"),
             {"0 errors, 0 warnings"}},
        Case{"zelktext of 20 lines",
             door_file("zelktext", lines_text("Text", 20)),
             {"{door}/zelktext: warning: zelktext has 20 lines, fewer than the 28 the door shows: "
              "lines 21 to 28 show what the welcome text left in their places (its own lines "
              "there, or empty text)",
              "0 errors, 1 warning"}},
        Case{"zelktext of 51 lines",
             door_file("zelktext", lines_text("Text", 51)),
             {"{door}/zelktext: warning: zelktext has 51 lines, more than the 50 text positions: "
              "lines past 28 are never shown",
              "0 errors, 1 warning"}},
        Case{"zelktext with a bare LF",
             [](SampleBbs& b) {
               std::string text = lines_text("Text", 28);
               std::size_t at = 0;
               for (int n = 0; n < 5; ++n)
                 at = text.find("\r\n", at) + 2;
               text.erase(at - 2, 1);  // line 5 ends with LF alone
               b.write_door_file("zelktext", text);
             },
             {"{door}/zelktext:5: error: line ends with a bare LF (no CR): the door reads the "
              "lines around it as one, and every later door text line moves up to the wrong "
              "number, so the file has 27 lines for the door, fewer than the 28 it shows",
              "1 error, 0 warnings"}},
        Case{"zelknal patterns that never block",
             door_file("zelknal",
                       "212-555-123\r\n 212-555-1234\r\n2125551234ab\r\n\r\n"
                       "212-555-1234 a remark\r\n999-???-????\r\n"),
             {"{door}/zelknal:1: error: pattern \"212-555-123\" has 11 characters, fewer than "
              "the 12 compared: it never blocks anything",
              "{door}/zelknal:2: error: pattern \" 212-555-1234\" begins with a blank: it never "
              "blocks anything",
              "{door}/zelknal:3: error: pattern \"2125551234ab\" has \"5\" at position 4, where a "
              "number (AAA-PPP-SSSS) has a hyphen: it never blocks anything",
              "3 errors, 0 warnings"}}),
    name_of<Case>);

INSTANTIATE_TEST_SUITE_P(
    DialRules, CheckerCases,
    ::testing::Values(
        Case{"three fields",
             door_file("zelkal", "???-???-????,N,1\r\n"),
             {"{door}/zelkal:1: error: the file ends inside a record (3 of 4 fields): its field "
              "count is not a multiple of 4, and " +
                  kEndsInRecord,
              "1 error, 0 warnings"}},
        Case{"empty line after the last record",
             door_file("zelkal", kRule + "\r\n"),
             {"{door}/zelkal:2: error: empty line (or blanks) after the last record: the door "
              "reads it as the start of another record, and " +
                  kEndsInRecord,
              "1 error, 0 warnings"}},
        Case{"record spanning two lines",
             door_file("zelkal", "???-???-????,N\r\n1,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: record has only 2 fields on its line, 4 needed: it spans "
              "lines, taking its other fields from the next line" +
                  kShiftedRecords,
              "1 error, 0 warnings"}},
        Case{"empty line between records",
             door_file("zelkal", kRule + "\r\n" + kRule),
             {"{door}/zelkal:2: error: empty line between records: the door reads it as an empty "
              "field" +
                  kShiftedRecords + "; the file then ends inside a record (1 of 4 fields), and " +
                  kEndsInRecord,
              "1 error, 0 warnings"}},
        Case{"lower-case long-distance flag",
             door_file("zelkal", "???-???-????,n,1,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: long-distance flag \"n\" is neither Y nor N (upper case): "
              "the rule never applies",
              "1 error, 0 warnings"}},
        Case{"pattern too short",
             door_file("zelkal", "212,N,1,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: pattern \"212\" has 3 characters, fewer than the 12 "
              "compared: the rule never applies",
              "1 error, 0 warnings"}},
        Case{"template without its markers",
             door_file("zelkal", "???-???-????,N,1,ATDT%01\r\n"),
             {"{door}/zelkal:1: error: dial template \"ATDT%01\" cannot be filled: it needs "
              "\"%02\" and \"%003\" after its first two characters, and the door refuses the "
              "callback",
              "1 error, 0 warnings"}},
        Case{"template without AT",
             door_file("zelkal", "???-???-????,N,1,DT%01%02%003\r\n"),
             {"{door}/zelkal:1: warning: dial template \"DT%01%02%003\" does not begin with AT: "
              "the door drops its first two characters, \"DT\", and sends \"at\" with the rest",
              "0 errors, 1 warning"}},
        Case{"template longer than the door keeps",
             door_file("zelkal", kRule + "???-???-????,Y,1,\"ATDT1%01%02%003" +
                                     std::string(4082, ',') + "\"\r\n"),
             {"{door}/zelkal:2: error: field 4 is longer than 4096 characters: the door ends "
              "with \"Path/File access error\" when it reads this rule",
              "1 error, 0 warnings"}},
        Case{"quoted template with a comma",
             door_file("zelkal", "???-???-????,N,1,\"ATDT9,1%01%02%003\"\r\n"),
             {"0 errors, 0 warnings"}},
        Case{"group no window names",
             door_file("zelkal", "???-???-????,N,3,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: time group \"3\" is named by no window of zelktime: the "
              "rule is never chosen",
              "1 error, 0 warnings"}},
        Case{"no rule at all",
             door_file("zelkal", ""),
             {"{door}/zelkal: error: zelkal holds no dial rule: every number is refused",
              "1 error, 0 warnings"}},
        Case{"bare LF between rules",
             door_file("zelkal", "???-???-????,N,1,ATDT%01%02%003\n" + kRule),
             {"{door}/zelkal:1: error: line ends with a bare LF (no CR): the door reads the lines "
              "around it as one, and every later record is read with shifted fields; the file "
              "then ends inside a record (3 of 4 fields), and " +
                  kEndsInRecord,
              "1 error, 0 warnings"}}),
    name_of<Case>);

INSTANTIATE_TEST_SUITE_P(
    DialingWindows, CheckerCases,
    ::testing::Values(
        Case{"start without its leading zero",
             door_file("zelktime", "1,8:00,17:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"8:00\" to \"17:00\" is "
              "never open: " +
                  kNoTimeBetween +
                  " (times are written hh:mm, with leading zeros); it stops the rule of zelkal "
                  "line 1, which is then never chosen",
              "1 error, 0 warnings"}},
        Case{"window over midnight",
             door_file("zelktime", "1,22:00,06:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"22:00\" to \"06:00\" "
              "is never open: " +
                  kNoTimeBetween +
                  " (its end is not after its start: a window across midnight is written as two "
                  "windows of one group); it stops the rule of zelkal line 1, which is then never "
                  "chosen",
              "1 error, 0 warnings"}},
        Case{"window of one minute's width",
             door_file("zelktime", "1,08:00,08:01\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"08:00\" to \"08:01\" "
              "is never open: " +
                  kNoTimeBetween +
                  "; it stops the rule of zelkal line 1, which is then never chosen",
              "1 error, 0 warnings"}},
        Case{"two fields",
             door_file("zelktime", "1,00:00,24:00\r\n1,09:00\r\n"),
             {"{door}/zelktime:2: error: the file ends inside a record (2 of 3 fields): its field "
              "count is not a multiple of 3, and " +
                  kEndsInRecord,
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
              "16:59",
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
              "000-000-0000 the rule of zelkal line 1 is chosen first from 09:01 to 16:59",
              "1 error, 0 warnings"}},
        Case{"a closed window of another group ahead",
             [](SampleBbs& b) {
               b.write_door_file("zelktime", "2,09:00,17:00\r\n1,00:00,24:00\r\n");
               b.write_door_file("zelkal", "212-???-????,N,1,ATDT%01%02%003\r\n");
             },
             {"{door}/zelkal:1: warning: rule \"212-???-????\" (N, group \"1\") is not chosen "
              "from 00:01 to 09:00 although a window of its group is open then: for "
              "212-000-0000 its try reads the window of group \"2\" from 09:00 to 17:00 "
              "(zelktime line 1), closed then",
              "{door}/zelkal:1: warning: rule \"212-???-????\" (N, group \"1\") is not chosen "
              "from 17:00 to 23:59 although a window of its group is open then: for "
              "212-000-0000 its try reads the window of group \"2\" from 09:00 to 17:00 "
              "(zelktime line 1), closed then",
              "0 errors, 2 warnings"}}),
    name_of<Case>);

INSTANTIATE_TEST_SUITE_P(
    VerifiedNumbers, CheckerCases,
    ::testing::Values(
        Case{"zelkver missing",
             [](SampleBbs& b) { fs::remove(b.door_dir + "/zelkver"); },
             {"{door}/zelkver: error: does not exist: the door ends when it screens a number "
              "with \"File not found\"",
              "1 error, 0 warnings"}},
        Case{"number without hyphens",
             door_file("zelkver", verified_line("2125551234", "JOHN SMITH")),
             {"{door}/zelkver:1: error: number \"2125551234\" is not written AAA-PPP-SSSS: it "
              "never matches an entered number",
              "1 error, 0 warnings"}},
        Case{"removed records (hyphens) are accepted",
             door_file("zelkver", verified_line("------------", "----------") +
                                      verified_line("212-555-1234", "JOHN SMITH")),
             {"0 errors, 0 warnings"}},
        Case{"fields without quotes",
             door_file("zelkver", "212-555-1234,JOHN SMITH,01-02-2024\r\n"),
             {"{door}/zelkver:1: warning: record is not three quoted fields, as the door writes "
              "them: a comma in an unquoted field would shift every later record",
              "0 errors, 1 warning"}},
        Case{"unquoted name holding a comma",
             door_file("zelkver", "212-555-1234,SMITH, JOHN,01-02-2024\r\n"),
             {"{door}/zelkver:1: error: record has more than 3 fields on its line: the extra "
              "fields begin the next record" +
                  kShiftedRecords + "; the file then ends inside a record (1 of 3 fields), and " +
                  kEndsInRecord,
              "1 error, 0 warnings"}},
        Case{"Ctrl-Z before the last 128 bytes",
             door_file("zelkver", "\x1a" + verified_line("212-555-0001", "A") +
                                      verified_line("212-555-0002", "B") +
                                      verified_line("212-555-0003", "C") +
                                      verified_line("212-555-0004", "D")),
             {"{door}/zelkver:1: error: a Ctrl-Z (end-of-file mark) lies before the last 128 "
              "bytes: the door appends each verified number after it, where it is never read, "
              "so those numbers can be verified again",
              "1 error, 0 warnings"}},
        Case{"text after a Ctrl-Z among the last 128 bytes",
             door_file("zelkver", verified_line("212-555-0001", "A") + "\x1a\"212-555-0002\""),
             {"{door}/zelkver:2: error: a Ctrl-Z (end-of-file mark) ends the file here for the "
              "door: the 14 characters after it are never read",
              "1 error, 0 warnings"}}),
    name_of<Case>);

// A character device node in the fixture, for devices a machine may lack.
std::function<void(SampleBbs&)> com1_to_device(unsigned major_number, unsigned minor_number,
                                               std::string fallback) {
  return [=](SampleBbs& b) {
    const std::string node = b.root + "/device";
    const bool made =
        ::mknod(node.c_str(), S_IFCHR | 0600, makedev(major_number, minor_number)) == 0;
    com1_link(made ? node : fallback)(b);
  };
}

const std::string kIllegalAtStartUp = ": the door ends at start-up with \"Illegal function call\"";
const std::string kUtf8Warning =
    "the file is written in UTF-8, but the door shows its text as code page 437: each character "
    "of 3 or more bytes reaches the caller as that many PC characters (this line shows as ";
const std::string kUtf8Cure = "); convert it with iconv -f UTF-8 -t CP437 (sysop guide, section 3)";

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(
    AsTheDoorDoes, CheckerCases,
    ::testing::Values(
        Case{"bare LF line ends throughout the configuration",
             [](SampleBbs& b) {
               std::string text;
               for (const auto& line : b.config)
                 text += line + "\n";
               SampleBbs::write_file(b.config_path, text);
             },
             {"{cfg}:1: error: line 1 holds a bare LF line end (no CR): the door reads the lines "
              "around it as one, so the file has 1 line for the door, fewer than the 23 the door "
              "reads: the door ends at start-up with \"Input past end of file\" (23 bare LF line "
              "ends in it)",
              "1 error, 0 warnings"}},
        Case{"settle delay without end",
             config_line(22, "1E400"),
             {"{cfg}:22: error: line 22 \"1E400\" is not a finite number of seconds from -32768 "
              "to 32767" +
                  kIllegalAtStartUp,
              "1 error, 0 warnings"}},
        Case{"settle delay beyond 16 bits",
             config_line(22, "99999"),
             {"{cfg}:22: error: line 22 \"99999\" is not a finite number of seconds from -32768 "
              "to 32767" +
                  kIllegalAtStartUp,
              "1 error, 0 warnings"}},
        Case{"settle delay over a minute",
             config_line(22, "61"),
             {"{cfg}:22: warning: line 22 \"61\" adds 61 seconds to the 9-second settle time: "
              "the door waits 70 seconds after re-opening the port before it dials, while the "
              "caller waits for the call",
              "0 errors, 1 warning"}},
        Case{"settle delay of a minute", config_line(22, "60"), {"0 errors, 0 warnings"}},
        Case{"com1 to /dev/tty",
             com1_link("/dev/tty"),
             {"{node}/com1: error: com1 leads to \"/dev/tty\", the controlling terminal of "
              "whichever process opens it: for the door that is its own terminal, so " +
                  kModem + "\"Device unavailable\"",
              "1 error, 0 warnings"}},
        Case{"com1 to the system console",
             com1_link("/dev/console"),
             {"{node}/com1: warning: com1 leads to \"/dev/console\", the system console, not a "
              "serial line: the door refuses it with \"Device unavailable\" when it runs on that "
              "console itself",
              "0 errors, 1 warning"}},
        Case{"com1 to a virtual console",
             com1_to_device(4, 5, "/dev/tty5"),
             {"{node}/com1: warning: com1 leads to \"{root}/device\", a virtual console, not a "
              "serial line: the door refuses it with \"Device unavailable\" when it runs on that "
              "console itself",
              "0 errors, 1 warning"}},
        Case{"activity log on /dev/zero", config_line(9, "/dev/zero"), {"0 errors, 0 warnings"}},
        Case{"all-day window from \"\" to \"~\"",
             door_file("zelktime", "1,,~\r\n"),
             {"{door}/zelktime:1: warning: start \"\" and end \"~\" are not written hh:mm: in the "
              "door's text comparison the window of group \"1\" is open from 00:00 to 24:00, all "
              "day",
              "0 errors, 1 warning"}},
        Case{"window starting 08.00",
             door_file("zelktime", "1,08.00,17:00\r\n"),
             {"{door}/zelktime:1: warning: start \"08.00\" is not written hh:mm: in the door's "
              "text comparison the window of group \"1\" is open from 08:00 to 16:59",
              "0 errors, 1 warning"}},
        Case{"window of another group, never open, ahead of the rule's",
             door_file("zelktime", "2,8:00,17:00\r\n1,00:00,24:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"2\" from \"8:00\" to \"17:00\" is "
              "never open: " +
                  kNoTimeBetween +
                  " (times are written hh:mm, with leading zeros); it stops the rule of zelkal "
                  "line 1, which is then never chosen",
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
                  "is open",
              "1 error, 0 warnings"}},
        Case{"rule behind a rule that takes all its numbers",
             door_file("zelkal", kRule + "212-???-????,N,1,ATDT%02%003\r\n"),
             {"{door}/zelkal:2: error: rule \"212-???-????\" (N, group \"1\") is never chosen at "
              "any time from 00:00 to 24:00: when a window of its group is open, for "
              "212-000-0000 the rule of zelkal line 1 is chosen first from 00:01 to 23:59",
              "1 error, 0 warnings"}},
        Case{"rule whose every number zelknal blocks",
             [](SampleBbs& b) {
               b.write_door_file("zelknal", "212-???-????  the whole area\r\n");
               b.write_door_file("zelkal", "212-???-????,N,1,ATDT%02%003\r\n" + kRule);
             },
             {"{door}/zelkal:1: error: rule \"212-???-????\" (N, group \"1\") is never chosen: "
              "zelknal blocks every number it matches",
              "1 error, 0 warnings"}},
        Case{"rule chosen for only some of its numbers",
             [](SampleBbs& b) {
               b.write_door_file("zelknal", "212-555-????\r\n");
               b.write_door_file("zelkal", "212-???-????,N,1,ATDT%02%003\r\n" + kRule);
             },
             {"0 errors, 0 warnings"}},
        Case{"blocked pattern that blocks every number",
             door_file("zelknal", "???-???-????  everyone\r\n"),
             {"{door}/zelknal:1: error: pattern \"???-???-????  everyone\" blocks every number: "
              "no caller can ever be verified",
              "1 error, 0 warnings"}},
        Case{"welcome written in UTF-8",
             door_file("welcome", "\xE2\x95\x91 Welcome \xE2\x95\x91\r\n"),
             {"{door}/welcome:1: warning: " + kUtf8Warning +
                  "\"\\xE2\\x95\\x91 Welcome \\xE2\\x95\\x91\"" + kUtf8Cure,
              "0 errors, 1 warning"}},
        Case{"zelktext written in UTF-8",
             [](SampleBbs& b) {
               std::string text = lines_text("Text", 28);
               text.replace(text.find("Text 3"), 6, "Bienvenue \xE2\x80\x94 3");
               b.write_door_file("zelktext", text);
             },
             {"{door}/zelktext:3: warning: " + kUtf8Warning + "\"Bienvenue \\xE2\\x80\\x94 3\"" +
                  kUtf8Cure,
              "0 errors, 1 warning"}},
        Case{"welcome in code page 437, pairs like UTF-8 by chance",
             door_file("welcome",
                       "\xC9\xCD\xCD\xCD\xBB\r\n\xBA Hi \xBA\r\n\xC8\xCD\xCD\xCD\xBC\r\n"
                       "\xC4\xB3 \xC3\xA9\r\n"),
             {"0 errors, 0 warnings"}},
        Case{"directory of written files open to every user",
             [](SampleBbs& b) { fs::permissions(b.root + "/host", fs::perms(0777)); },
             {"{root}/host: warning: every user may write into this directory (mode 0777, no "
              "sticky bit), which is on the path of the door-information file, the host user "
              "file and the activity log: anyone could put a link there in the place of the "
              "file, or of a directory on its way",
              "0 errors, 1 warning"}},
        Case{"directory open to every user with the sticky bit",
             [](SampleBbs& b) { fs::permissions(b.root + "/host", fs::perms(01777)); },
             {"0 errors, 0 warnings"}}),
    name_of<Case>);

// Puts a FIFO that nothing writes, a bound Unix socket, or a symbolic link in
// place of one of the fixture's files: one of its paths, or a name in the door
// directory.
std::function<void(SampleBbs&)> fifo_in_place(std::string SampleBbs::*path) {
  return [path](SampleBbs& b) {
    fs::remove(b.*path);
    if (::mkfifo((b.*path).c_str(), 0660) != 0)
      throw std::runtime_error("mkfifo " + b.*path);
  };
}
std::function<void(SampleBbs&)> fifo_door_file(std::string name) {
  return [name](SampleBbs& b) {
    const std::string path = b.door_dir + "/" + name;
    fs::remove(path);
    if (::mkfifo(path.c_str(), 0660) != 0)
      throw std::runtime_error("mkfifo " + path);
  };
}
std::function<void(SampleBbs&)> socket_door_file(std::string name) {
  return [name](SampleBbs& b) {
    const std::string path = b.door_dir + "/" + name;
    fs::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind a socket at " + path);
    ::close(fd);
  };
}
// `target` may name a fixture path: "{node}/com1" is the link to the fixture's
// pseudo-terminal.
std::function<void(SampleBbs&)> link_in_place(std::string SampleBbs::*path, std::string target) {
  return [path, target](SampleBbs& b) {
    fs::remove(b.*path);
    const std::string node = "{node}";
    std::string expanded = target;
    if (expanded.rfind(node, 0) == 0)
      expanded.replace(0, node.size(), b.node_dir);
    fs::create_symlink(expanded, b.*path);
  };
}

const std::string kNoAccess = "\"Path/File access error\"";

// A FIFO, socket or terminal where the door expects a file: reported at once,
// never waited on, never opened.
INSTANTIATE_TEST_SUITE_P(
    FileKinds, CheckerCases,
    ::testing::Values(
        Case{"door-information file a FIFO",
             fifo_in_place(&SampleBbs::door_info_path),
             {"{info}: error: the door-information file of configuration line 4 is a FIFO, not a "
              "plain file: the door ends at start-up with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"host user file a FIFO",
             fifo_in_place(&SampleBbs::users_path),
             {"{users}: error: the host user file of configuration line 8 is a FIFO, not a plain "
              "file: the door ends with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"activity log a FIFO",
             fifo_in_place(&SampleBbs::log_path),
             {"{log}: error: the activity log of configuration line 9 is a FIFO, not a plain "
              "file: the door ends with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"activity log a terminal",
             link_in_place(&SampleBbs::log_path, "{node}/com1"),
             {"{log}: error: the activity log of configuration line 9 is a terminal, not a plain "
              "file: the door ends with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"activity log on /dev/null", config_line(9, "/dev/null"), {"0 errors, 0 warnings"}},
        Case{"welcome a FIFO",
             fifo_door_file("welcome"),
             {"{door}/welcome: error: is a FIFO, not a plain file: the door ends at start-up "
              "with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"welcome a memory device",
             [](SampleBbs& b) {
               fs::remove(b.door_dir + "/welcome");
               fs::create_symlink("/dev/null", b.door_dir + "/welcome");
             },
             {"{door}/welcome: error: is a memory device, not a plain file: the door ends at "
              "start-up with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"zelktext a socket",
             socket_door_file("zelktext"),
             {"{door}/zelktext: error: is a socket, not a plain file: the door ends when the "
              "caller chooses to continue with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"zelknal a FIFO",
             fifo_door_file("zelknal"),
             {"{door}/zelknal: error: is a FIFO, not a plain file: the door ends when it screens "
              "a number with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"zelkal a FIFO",
             fifo_door_file("zelkal"),
             {"{door}/zelkal: error: is a FIFO, not a plain file: the door ends when it screens a "
              "number with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"zelktime a FIFO",
             fifo_door_file("zelktime"),
             {"{door}/zelktime: error: is a FIFO, not a plain file: the door ends when it "
              "screens a number with " +
                  kNoAccess,
              "1 error, 0 warnings"}},
        Case{"zelkver a FIFO",
             fifo_door_file("zelkver"),
             {"{door}/zelkver: error: is a FIFO, not a plain file: the door ends when it screens "
              "a number with " +
                  kNoAccess,
              "1 error, 0 warnings"}}),
    name_of<Case>);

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

TEST(CheckerFormats, TimesAreHhMm) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"00:00", true},  {"23:59", true},  {"24:00", true},  {"8:00", false},   {"08:0", false},
      {"08.00", false}, {"25:00", false}, {"08:60", false}, {"08:00 ", false}, {"", false}};
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(is_hh_mm(text), ok) << text;
}

TEST_F(CheckerTest, NewUserLevelMustBeExactlyTheDigits) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"10", true},   {"0", true},     {"255", true},  {" 10", false}, {"10 ", false},
      {"010", false}, {"10.0", false}, {"256", false}, {"", false},    {"1O", false}};
  for (const auto& [text, good] : cases) {
    set_config(10, text);
    int status = -1;
    const std::vector<std::string> got = check(status);
    if (good) {
      EXPECT_THAT(got, ElementsAreArray({"0 errors, 0 warnings"})) << '"' << text << '"';
    } else {
      ASSERT_EQ(got.size(), 2U) << '"' << text << '"';
      EXPECT_EQ(got[0].rfind(expand("{cfg}:10: error: line 10 \"" + text + "\" is not exactly"), 0),
                0U)
          << got[0];
      EXPECT_EQ(status, kErrors);
    }
  }
}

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

// How the installed-to-be binary is run: which copy, in which locale, as whom.
struct BinaryRun {
  std::string program = TOLVANE_CHECK_BINARY;
  std::string locale;                           // LC_ALL for the run; empty: the tests' own
  std::optional<std::pair<uid_t, gid_t>> user;  // its ids, without supplementary groups
};

// Runs the binary as a process; gives its exit status and standard output.
std::pair<int, std::string> run_binary(const std::vector<std::string>& args,
                                       const BinaryRun& how = {}) {
  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (!how.locale.empty())
      ::setenv("LC_ALL", how.locale.c_str(), 1);
    if (how.user && (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 ||
                     ::setgid(how.user->second) != 0 || ::setuid(how.user->first) != 0))
      ::_exit(126);
    std::vector<char*> argv;
    std::string program = how.program;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  return {WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, text};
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
  const std::string script =
      "import sys; sys.path.insert(0, sys.argv[1]); import sample_bbs; "
      "sample_bbs.create(sys.argv[2])";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(PYTHON3_EXECUTABLE, PYTHON3_EXECUTABLE, "-c", script.c_str(),
            TOLVANE_SOURCE_DIR "/tools", root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)
      << "tools/sample_bbs.py did not create the demo";

  const auto [status, output] = run_binary({root + "/node1/tolvane.cfg"});
  EXPECT_THAT(lines_of(output),
              ElementsAreArray(std::vector<std::string>{
                  root + "/node1/com1: error: no com1 link for port 1 of "
                         "configuration line 2: a caller on the modem ends the "
                         "door with \"Device unavailable\"; local logins still work",
                  "1 error, 0 warnings"}));
  EXPECT_EQ(status, kErrors);
}

// A directory under /tmp that every account may pass through, removed with all
// in it: boards for runs as another account, which may not reach the tests'
// own temporary directory or the checkout (a private 0700 directory).
class OpenPlace {
 public:
  OpenPlace() {
    std::string templ = "/tmp/tolvane-check-as-user-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path = templ;
    fs::permissions(path, fs::perms(0755));
  }
  ~OpenPlace() { fs::remove_all(path); }
  OpenPlace(const OpenPlace&) = delete;
  OpenPlace& operator=(const OpenPlace&) = delete;
  std::string path;
};

// Gives every file of a tree to an account, links themselves included.
void chown_tree(const std::string& root, uid_t uid, gid_t gid) {
  if (::lchown(root.c_str(), uid, gid) != 0)
    throw std::runtime_error("lchown " + root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0)
      throw std::runtime_error("lchown " + entry.path().string());
  }
}

void root_only(const std::string& path, mode_t mode) {
  if (::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("chown " + path);
}

// A board in an open place whose files, and the pseudo-terminal behind its
// com1, belong to nobody, as the door's account would have them; each case
// takes one thing away from nobody and checks as root with --user nobody.
class CheckerAsAnotherAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the access cases need root (the tests run as uid " << ::geteuid() << ")";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
      GTEST_SKIP() << "the access cases need the account nobody, and this system has none";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    bbs_.emplace(place_.path);
    fs::permissions(bbs_->root, fs::perms(0755));
    fs::create_symlink(pty_.slave_path, bbs_->node_dir + "/com1");
    chown_tree(bbs_->root, uid_, gid_);
    if (::chown(pty_.slave_path.c_str(), uid_, gid_) != 0 ||
        ::chmod(pty_.slave_path.c_str(), 0600) != 0)
      throw std::runtime_error("chown " + pty_.slave_path);
  }
  void TearDown() override {
    if (bbs_)
      chown_tree(bbs_->root, 0, 0);
  }

  // The checker in-process, as root for nobody.
  std::vector<std::string> check_as_nobody(int& status) {
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    PosixPlatform platform(null_fd, null_fd);
    std::ostringstream out;
    std::ostringstream err;
    status = run_checker({"--user", "nobody", bbs_->config_path}, platform, out, err);
    ::close(null_fd);
    err_ = err.str();
    return lines_of(out.str());
  }

  std::string expand(std::string text) const {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"{cfg}", bbs_->config_path},     {"{node}", bbs_->node_dir},    {"{door}", bbs_->door_dir},
        {"{info}", bbs_->door_info_path}, {"{users}", bbs_->users_path}, {"{log}", bbs_->log_path},
        {"{root}", bbs_->root},           {"{tty}", pty_.slave_path}};
    for (const auto& [key, value] : names) {
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at))
        text.replace(at, key.size(), value);
    }
    return text;
  }

  OpenPlace place_;
  test_support::Pty pty_;
  std::optional<SampleBbs> bbs_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string err_;
};

// One thing the door's account may not do per row; {tty} is the serial device.
struct AccessCase {
  std::string name;
  std::function<void(SampleBbs&, const std::string& tty)> make;
  std::vector<std::string> expected;
};

void PrintTo(const AccessCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckerAccessCases : public CheckerAsAnotherAccount,
                           public ::testing::WithParamInterface<AccessCase> {};

TEST_P(CheckerAccessCases, ReportsExactly) {
  const AccessCase& c = GetParam();
  c.make(*bbs_, pty_.slave_path);
  const auto before = snapshot(bbs_->root);
  int status = -1;
  const std::vector<std::string> got = check_as_nobody(status);
  std::vector<std::string> expected;
  for (const auto& line : c.expected)
    expected.push_back(expand(line));
  EXPECT_THAT(got, ElementsAreArray(expected));
  const bool errors = expected.back().rfind("0 errors", 0) != 0;
  EXPECT_EQ(status, errors ? kErrors : kClean);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(snapshot(bbs_->root), before) << "the checker changed a file";
}

INSTANTIATE_TEST_SUITE_P(
    AsNobody, CheckerAccessCases,
    ::testing::Values(
        AccessCase{"all that the door uses is nobody's",
                   [](SampleBbs&, const std::string&) {},
                   {"0 errors, 0 warnings"}},
        AccessCase{"the log's directory is root's, the log not there yet",
                   [](SampleBbs& b, const std::string&) {
                     fs::remove(b.log_path);
                     root_only(b.root + "/host", 0755);
                   },
                   {"{log}: error: the door's account nobody cannot create a file in the directory "
                    "of the activity log (configuration line 9), where the door creates it: the "
                    "door ends with \"Permission denied\" when the caller chooses to continue",
                    "1 error, 0 warnings"}},
        AccessCase{"the log is root's alone",
                   [](SampleBbs& b, const std::string&) {
                     SampleBbs::write_file(b.log_path, "");
                     root_only(b.log_path, 0600);
                   },
                   {"{log}: error: the door's account nobody cannot read or write the activity log "
                    "of configuration line 9: the door ends with \"Permission denied\" when the "
                    "caller chooses to continue",
                    "1 error, 0 warnings"}},
        AccessCase{"the host user file is root's alone",
                   [](SampleBbs& b, const std::string&) { root_only(b.users_path, 0600); },
                   {"{users}: error: the door's account nobody cannot read or write the host user "
                    "file of configuration line 8: the door ends with \"Permission denied\" when "
                    "the caller chooses to continue",
                    "1 error, 0 warnings"}},
        AccessCase{
            "the door-information file is read-only for nobody",
            [](SampleBbs& b, const std::string&) { root_only(b.door_info_path, 0644); },
            {"{info}: error: the door's account nobody cannot write the door-information file of "
             "configuration line 4: the door ends with \"Permission denied\" at the commit of each "
             "verification, after the verified number and the caller's new level are written",
             "1 error, 0 warnings"}},
        AccessCase{
            "zelkver is read-only for nobody",
            [](SampleBbs& b, const std::string&) { root_only(b.door_dir + "/zelkver", 0644); },
            {"{door}/zelkver: error: the door's account nobody cannot write this file: the door "
             "ends with \"Permission denied\" at the commit of each verification, before anything "
             "is written",
             "1 error, 0 warnings"}},
        AccessCase{
            "the welcome is root's alone",
            [](SampleBbs& b, const std::string&) { root_only(b.door_dir + "/welcome", 0600); },
            {"{door}/welcome: error: the door's account nobody cannot read this file: the door "
             "ends at start-up with \"Permission denied\"",
             "1 error, 0 warnings"}},
        AccessCase{
            "zelkal is root's alone",
            [](SampleBbs& b, const std::string&) { root_only(b.door_dir + "/zelkal", 0600); },
            {"{door}/zelkal: error: the door's account nobody cannot read this file: the door ends "
             "when it screens a number with \"Permission denied\"",
             "1 error, 0 warnings"}},
        AccessCase{"the configuration is root's alone",
                   [](SampleBbs& b, const std::string&) { root_only(b.config_path, 0600); },
                   {"{cfg}: error: the door's account nobody cannot read the configuration: the "
                    "door ends at start-up with \"Permission denied\"",
                    "1 error, 0 warnings"}},
        AccessCase{"the serial device is root's alone",
                   [](SampleBbs&, const std::string& tty) { root_only(tty, 0600); },
                   {"{node}/com1: error: the door's account nobody cannot read or write the device "
                    "com1 leads to: a caller on the modem ends the door with \"Permission denied\" "
                    "at start-up (the device is mode 0600, owner root, group root)",
                    "1 error, 0 warnings"}},
        AccessCase{"the serial device is the dialout group's",
                   [](SampleBbs&, const std::string& tty) {
                     const group* dialout = ::getgrnam("dialout");
                     if (dialout == nullptr || ::chown(tty.c_str(), 0, dialout->gr_gid) != 0 ||
                         ::chmod(tty.c_str(), 0660) != 0)
                       throw std::runtime_error("no dialout group to give the device to");
                   },
                   {"{node}/com1: error: the door's account nobody cannot read or write the device "
                    "com1 leads to: a caller on the modem ends the door with \"Permission denied\" "
                    "at start-up; the device's group dialout may read and write it (mode 0660): "
                    "add the account to that group (usermod -aG dialout nobody), then log in again",
                    "1 error, 0 warnings"}}),
    name_of<AccessCase>);

// The binary itself, run as nobody from a copy in the open place: it checks
// nobody's own access without --user, and refuses --user, which is root's.
TEST_F(CheckerAsAnotherAccount, RunAsTheAccountItself) {
  const std::string copy = place_.path + "/tolvane-check";
  fs::copy_file(TOLVANE_CHECK_BINARY, copy);
  fs::permissions(copy, fs::perms(0755));
  fs::remove(bbs_->log_path);
  root_only(bbs_->root + "/host", 0755);
  BinaryRun as_nobody{copy, "", std::pair{uid_, gid_}};
  const auto [status, output] = run_binary({bbs_->config_path}, as_nobody);
  EXPECT_THAT(lines_of(output),
              ElementsAreArray(std::vector<std::string>{
                  expand("{log}: error: the door's account nobody cannot create a file in the "
                         "directory of the activity log (configuration line 9), where the door "
                         "creates it: the door ends with \"Permission denied\" when the caller "
                         "chooses to continue"),
                  "1 error, 0 warnings"}));
  EXPECT_EQ(status, kErrors);
  EXPECT_EQ(run_binary({"--user", "nobody", bbs_->config_path}, as_nobody).first, kCannotRun);
}

// The code points of a UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int more = -1;
    if (c < 0x80) {
      more = 0;
    } else if ((c & 0xE0) == 0xC0) {
      more = 1;
    } else if ((c & 0xF0) == 0xE0) {
      more = 2;
    } else if ((c & 0xF8) == 0xF0) {
      more = 3;
    }
    if (more < 0 || i + static_cast<std::size_t>(more) >= text.size())
      return std::nullopt;
    char32_t code = more == 0 ? c : static_cast<char32_t>(c & (0x3Fu >> more));
    for (int k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80)
        return std::nullopt;
      code = (code << 6) | static_cast<char32_t>(d & 0x3Fu);
    }
    out.push_back(code);
    i += static_cast<std::size_t>(more) + 1;
  }
  return out;
}

// A hostile blocked-pattern list: escape sequences, a BEL, bytes 128 to 159
// and a 10 MB line, in a check and in --explain, in a UTF-8 locale and in the C
// locale. Nothing reaches the terminal raw, and the output stays small.
TEST_F(CheckerTest, HostileListIsShownSafely) {
  // A pattern with a hostile comment, a hostile pattern, and a 10 MB line that
  // begins as one.
  std::string hostile =
      "212-555-1234 \x1B[2J\x1B]0;owned\x07 \x9B"
      "31m\x85\x9F\x7F\r\n";
  hostile +=
      "\x1B[31m\x9B"
      "5n\x07\x7F\r\n";
  hostile += "\x1B[1m";
  for (std::size_t i = 0; hostile.size() < 10u * 1024 * 1024; ++i) {
    const char c = static_cast<char>(i % 256);
    hostile += c == '\r' || c == '\n' || c == static_cast<char>(26) ? 'x' : c;
  }
  hostile += "\r\n";
  bbs_.write_door_file("zelknal", hostile);
  const std::vector<std::vector<std::string>> commands = {
      {bbs_.config_path}, {bbs_.config_path, "--explain", "212-555-1234", "N", "--at", "12:00"}};
  for (const auto& args : commands) {
    for (const std::string locale : {"C.UTF-8", "C"}) {
      SCOPED_TRACE(::testing::PrintToString(args) + " in " + locale);
      const auto [status, output] = run_binary(args, BinaryRun{TOLVANE_CHECK_BINARY, locale, {}});
      EXPECT_NE(status, kCannotRun);
      EXPECT_LT(output.size(), 64u * 1024);
      EXPECT_THAT(output, ::testing::HasSubstr("\\x1B["));  // zelknal text is quoted
      const auto codes = decode_utf8(output);
      ASSERT_TRUE(codes) << "the output is not valid UTF-8";
      for (const char32_t code : *codes) {
        EXPECT_FALSE((code < 32 && code != '\n') || (code >= 127 && code < 160))
            << "code point " << static_cast<std::uint32_t>(code) << " in the output";
        if (locale == "C") {
          EXPECT_LT(code, 128u) << "a byte of 128 or more in the C locale";
        }
      }
    }
  }
}

// Several configurations in one run, options anywhere: each its summary, one
// total, the status the worst of them.
TEST_F(CheckerTest, SeveralConfigurationsInOneRun) {
  SampleBbs second;  // no com1 link, though line 2 names port 1
  int status = -1;
  const auto got = run({bbs_.config_path, "--", second.config_path}, status);
  EXPECT_THAT(got, ElementsAreArray(std::vector<std::string>{
                       bbs_.config_path + ": 0 errors, 0 warnings",
                       second.node_dir + "/com1: error: no com1 link for port 1 of configuration "
                                         "line 2: a caller on the modem ends the door with "
                                         "\"Device unavailable\"; local logins still work",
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
