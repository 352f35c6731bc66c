// Tests of tolvane-check over small BBS fixtures in fresh temporary directories:
// each fixture differs from a clean one by one problem, and the test asserts the
// exact diagnostics, the exit status, and that nothing on disk changed.
#include "checker.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "list_checks.h"
#include "posix/posix_platform.h"
#include "support/sample_bbs.h"
#include "tolvane_version.h"

namespace tolvane::check {
namespace {

namespace fs = std::filesystem;
using sim::SampleBbs;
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

// A pseudo-terminal whose slave stands in for the modem's serial device.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave_path_ = ::ptsname(master_);
  }
  ~PseudoTerminal() { ::close(master_); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  const std::string& slave_path() const { return slave_path_; }

 private:
  int master_ = -1;
  std::string slave_path_;
};

class CheckerTest : public ::testing::Test {
 protected:
  CheckerTest() : null_fd_(::open("/dev/null", O_RDWR | O_CLOEXEC)), platform_(null_fd_, null_fd_) {
    fs::create_symlink(pty_.slave_path(), bbs_.node_dir + "/com1");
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

  PseudoTerminal pty_;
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
             {"{cfg}:23: error: the configuration has 22 lines, fewer than the 23 the door "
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
             {"{node}/com1: warning: no com1 link for port 1 of configuration line 2: " + kModem +
                  "\"Device unavailable\"; local logins still work",
              "0 errors, 1 warning"}},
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
              "number",
              "{door}/zelktext: warning: zelktext has 27 lines, fewer than the 28 the door shows: "
              "line 28 shows what the welcome text left in their places (its own lines there, or "
              "empty text)",
              "1 error, 1 warning"}},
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
                  kShiftedRecords,
              "{door}/zelkal:3: error: the file ends inside a record (1 of 4 fields): its field "
              "count is not a multiple of 4, and " +
                  kEndsInRecord,
              "2 errors, 0 warnings"}},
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
             {"{door}/zelkal: warning: zelkal holds no dial rule: every number is refused",
              "0 errors, 1 warning"}},
        Case{"bare LF between rules",
             door_file("zelkal", "???-???-????,N,1,ATDT%01%02%003\n" + kRule),
             {"{door}/zelkal:1: error: line ends with a bare LF (no CR): the door reads the lines "
              "around it as one, and every later record is read with shifted fields",
              "{door}/zelkal:1: error: record has more than 4 fields on its line: the extra "
              "fields begin the next record" +
                  kShiftedRecords,
              "{door}/zelkal:2: error: the file ends inside a record (3 of 4 fields): its field "
              "count is not a multiple of 4, and " +
                  kEndsInRecord,
              "3 errors, 0 warnings"}}),
    name_of<Case>);

INSTANTIATE_TEST_SUITE_P(
    DialingWindows, CheckerCases,
    ::testing::Values(
        Case{"start without its leading zero",
             door_file("zelktime", "1,8:00,17:00\r\n"),
             {"{door}/zelktime:1: error: start \"8:00\" is not written hh:mm (two digits 00 to "
              "24, a colon, two digits 00 to 59): the door compares times as text",
              "{door}/zelktime:1: error: the window of group \"1\" from \"8:00\" to \"17:00\" is "
              "never open: no time hh:mm lies strictly between its start and its end",
              "2 errors, 0 warnings"}},
        Case{"window over midnight",
             door_file("zelktime", "1,22:00,06:00\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"22:00\" to \"06:00\" "
              "is never open: no time hh:mm lies strictly between its start and its end",
              "1 error, 0 warnings"}},
        Case{"window of one minute's width",
             door_file("zelktime", "1,08:00,08:01\r\n"),
             {"{door}/zelktime:1: error: the window of group \"1\" from \"08:00\" to \"08:01\" "
              "is never open: no time hh:mm lies strictly between its start and its end",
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
             {"{door}/zelkal:2: warning: rule \"???-???-????\" (N, group \"1\") is not chosen "
              "from "
              "08:01 to 09:00 although a window of its group is open then: for 000-000-0000 the "
              "earlier rules' tries have used up zelktime, so its try finds the time list ended",
              "{door}/zelkal:2: warning: rule \"???-???-????\" (N, group \"1\") is not chosen "
              "from "
              "17:00 to 20:59 although a window of its group is open then: for 000-000-0000 the "
              "earlier rules' tries have used up zelktime, so its try finds the time list ended",
              "0 errors, 2 warnings"}},
        Case{"group-1 rule first",
             [](SampleBbs& b) {
               b.write_door_file("zelktime", "1,08:00,21:00\r\n2,09:00,17:00\r\n");
               b.write_door_file("zelkal",
                                 "???-???-????,N,1,ATDT1%01%02%003\r\n"
                                 "???-???-????,N,2,ATDT%02-%003\r\n");
             },
             {"0 errors, 0 warnings"}},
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
                  kShiftedRecords,
              "{door}/zelkver:1: error: the file ends inside a record (1 of 3 fields): its field "
              "count is not a multiple of 3, and " +
                  kEndsInRecord,
              "2 errors, 0 warnings"}},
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

// Runs the installed-to-be binary as a process; gives its exit status and
// standard output.
std::pair<int, std::string> run_binary(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    std::string program = TOLVANE_CHECK_BINARY;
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
  EXPECT_THAT(lines_of(help), ::testing::Contains("usage: tolvane-check CONFIG"));
  EXPECT_EQ(run_binary({"--help", "--version"}).first, kCannotRun);
}

TEST(CheckerBinary, FreshDemoSampleHasOnlyItsMissingCom1Link) {
  const sim::SampleBbs scratch;  // a fresh temporary directory to create the demo in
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
                  root + "/node1/com1: warning: no com1 link for port 1 of "
                         "configuration line 2: a caller on the modem ends the "
                         "door with \"Device unavailable\"; local logins still work",
                  "0 errors, 1 warning"}));
  EXPECT_EQ(status, kClean);
}

}  // namespace
}  // namespace tolvane::check
