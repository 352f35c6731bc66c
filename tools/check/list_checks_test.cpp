// Tests of the checks of the door directory's files: the welcome text, the door
// text lines and the four lists, as the door reads them.
#include "list_checks.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "support/sample_bbs.h"

namespace tolvane::check {
namespace {

// A text as an editor saves it in UTF-16, little-endian, with its mark or not.
std::string utf16(const std::string& text, bool mark) {
  std::string wide = mark ? "\xFF\xFE" : "";
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

std::string lines_text(const std::string& stem, int count) {
  std::string text;
  for (int n = 1; n <= count; ++n)
    text += stem + " " + std::to_string(n) + "\r\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    TextFiles, CheckerCases,
    ::testing::Values(
        Case{"door directory missing",
             [](SampleBbs& b) { config_line(1, b.root + "/nodoor")(b); },
             {"{root}/nodoor: error: the door directory of configuration line 1 does not exist: "
              "the door ends at start-up with \"Path not found\"; fix: create it with the door's "
              "files, or change line 1 to the door directory",
              "1 error, 0 warnings"}},
        Case{"door directory with backslashes and in another case",
             [](SampleBbs& b) { config_line(1, b.root + "\\DOOR")(b); },
             {"0 errors, 0 warnings"}},
        Case{"welcome missing",
             [](SampleBbs& b) { fs::remove(b.door_dir + "/welcome"); },
             {"{door}/welcome: error: does not exist: the door ends at start-up with \"File not "
              "found\"; fix: create welcome in the door directory of line 1",
              "1 error, 0 warnings"}},
        Case{"welcome with a bare LF",
             door_file("welcome", "one\ntwo\r\nthree\r\n"),
             {"{door}/welcome:1: warning: line ends with a bare LF (no CR): the door shows the "
              "lines around it as one, and the caller's screen steps down without returning to "
              "the left; fix: convert the line ends to CR LF, as with unix2dos {door}/welcome",
              "0 errors, 1 warning"}},
        Case{"welcome of 51 lines",
             door_file("welcome", lines_text("Welcome", 51)),
             {"{door}/welcome: warning: the welcome text has 51 lines, more than the 50 text "
              "positions: the door shows every line (lines past 20 after the pause) and keeps "
              "the first 50 for the door text lines; fix: shorten the welcome text to 50 lines",
              "0 errors, 1 warning"}},
        Case{"welcome lines longer than the door keeps",
             door_file("welcome", "short\r\n" + std::string(5000, 'W') + "\r\n" +
                                      std::string(4097, 'V') + "\r\n" + std::string(4096, 'U')),
             {"{door}/welcome:2: warning: line is longer than 4096 characters: the door shows "
              "its first 4096 and drops the rest (2 such lines in the file); fix: split line 2 "
              "into lines of at most 4096 characters",
              "0 errors, 1 warning"}},
        // The door shows the welcome text up to the mark; what follows is the
        // sysop's own notes.
        Case{"welcome with text after a Ctrl-Z",
             door_file("welcome", "one\r\n\x1atwo\r\n"),
             {"0 errors, 0 warnings"}},
        Case{"zelktext with a Ctrl-Z before line 28",
             door_file("zelktext", lines_text("Text", 20) + "\x1a" + lines_text("More", 8)),
             {"{door}/zelktext:21: error: a Ctrl-Z (end-of-file mark) ends the file here for the "
              "door: the 48 characters after it are never read; fix: delete the Ctrl-Z (shown as "
              "^Z in an editor) on line 21",
              "1 error, 0 warnings"}},
        Case{"zelktext with notes after a Ctrl-Z past line 28",
             door_file("zelktext", lines_text("Text", 28) + "\x1a" + "notes\r\n"),
             {"{door}/zelktext:29: warning: a Ctrl-Z (end-of-file mark) ends the file here for "
              "the door: the 5 characters after it are never read, and hold nothing the door "
              "shows; fix: delete the Ctrl-Z (shown as ^Z in an editor) on line 29",
              "0 errors, 1 warning"}},
        Case{"welcome in UTF-16",
             door_file("welcome", utf16("Welcome\r\n", true)),
             {"{door}/welcome:1: warning: the file is written in UTF-16 (it begins with the "
              "byte-order mark FF FE): the door drops the NULs between its characters, but the "
              "caller sees the mark's bytes before the first line; fix: convert it to the PC "
              "character set, as with iconv -f UTF-16 -t CP437 {door}/welcome > "
              "{door}/welcome.new && mv {door}/welcome.new {door}/welcome",
              "0 errors, 1 warning"}},
        Case{"zelknal in UTF-16",
             door_file("zelknal", utf16("999-999-9999\r\n", true)),
             {"{door}/zelknal:1: error: the file is written in UTF-16 (it begins with the "
              "byte-order mark FF FE): the door drops the NULs between its characters, but reads "
              "the mark as part of the first record, so that record never matches; fix: convert "
              "it to the PC character set, as with iconv -f UTF-16 -t CP437 {door}/zelknal > "
              "{door}/zelknal.new && mv {door}/zelknal.new {door}/zelknal",
              "1 error, 0 warnings"}},
        Case{"zelkal in UTF-16",
             door_file("zelkal", utf16("???-???-????,N,1,ATDT%01%02%003\r\n", true)),
             {"{door}/zelkal:1: error: the file is written in UTF-16 (it begins with the "
              "byte-order mark FF FE): the door drops the NULs between its characters, but reads "
              "the mark as part of the first record, so that record never matches; fix: convert "
              "it to the PC character set, as with iconv -f UTF-16 -t CP437 {door}/zelkal > "
              "{door}/zelkal.new && mv {door}/zelkal.new {door}/zelkal",
              "1 error, 0 warnings"}},
        Case{"zelkal in UTF-16 without a mark",
             door_file("zelkal", utf16("???-???-????,N,1,ATDT%01%02%003\r\n", false)),
             {"{door}/zelkal:1: warning: the file is written in UTF-16: the door drops the NULs "
              "between its characters, so it reads the text as written only while every "
              "character is ASCII (any other becomes another character); fix: convert it to the "
              "PC character set, as with iconv -f UTF-16LE -t CP437 {door}/zelkal > "
              "{door}/zelkal.new && mv {door}/zelkal.new {door}/zelkal",
              "0 errors, 1 warning"}},
        Case{"welcome ending in a Ctrl-Z",
             door_file("welcome", "one\r\n\x1a"),
             {"0 errors, 0 warnings"}},
        Case{"zelktext of 20 lines",
             door_file("zelktext", lines_text("Text", 20)),
             {"{door}/zelktext: warning: zelktext has 20 lines, fewer than the 28 the door shows: "
              "lines 21 to 28 show what the welcome text left in their places (its own lines "
              "there, or empty text); fix: give zelktext all 28 lines, empty ones where nothing is "
              "to be shown",
              "0 errors, 1 warning"}},
        Case{"zelktext of 51 lines",
             door_file("zelktext", lines_text("Text", 51)),
             {"{door}/zelktext: warning: zelktext has 51 lines, more than the 50 text positions: "
              "lines past 28 are never shown; fix: delete the lines past 28, or move their text "
              "into the first 28",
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
              "number, so the file has 27 lines for the door, fewer than the 28 it shows; fix: "
              "convert the line ends to CR LF, as with unix2dos {door}/zelktext",
              "1 error, 0 warnings"}},
        Case{"zelknal pattern after a CR NUL LF line end",
             door_file("zelknal", std::string("\r\0\n212-555-123\r\n", 16)),
             {"{door}/zelknal:2: error: pattern \"212-555-123\" has 11 characters, fewer than "
              "the 12 compared: it never blocks anything; fix: write the pattern on line 2 as "
              "AAA-PPP-SSSS, a digit or ? at each place of a digit",
              "1 error, 0 warnings"}},
        Case{"zelknal patterns that never block",
             door_file("zelknal",
                       "212-555-123\r\n 212-555-1234\r\n2125551234ab\r\n\r\n"
                       "212-555-1234 a remark\r\n999-???-????\r\n"),
             {"{door}/zelknal:1: error: pattern \"212-555-123\" has 11 characters, fewer than "
              "the 12 compared: it never blocks anything; fix: write the pattern on line 1 as "
              "AAA-PPP-SSSS, a digit or ? at each place of a digit",
              "{door}/zelknal:2: error: pattern \" 212-555-1234\" begins with a blank: it never "
              "blocks anything; fix: write the pattern on line 2 as AAA-PPP-SSSS, a digit or ? at "
              "each place of a digit",
              "{door}/zelknal:3: error: pattern \"2125551234ab\" has \"5\" at position 4, where a "
              "number (AAA-PPP-SSSS) has a hyphen: it never blocks anything; fix: write the "
              "pattern on line 3 as AAA-PPP-SSSS, a digit or ? at each place of a digit",
              "3 errors, 0 warnings"}}),
    name_of<Case>);

const std::string kEndsInZelkal =
    kEndsInRecord + "whenever no rule before it is chosen for a number";

const std::string kShiftedRecords = ", and every later record is read with shifted fields";

INSTANTIATE_TEST_SUITE_P(
    DialRules, CheckerCases,
    ::testing::Values(
        Case{"three fields",
             door_file("zelkal", "???-???-????,N,1\r\n"),
             {"{door}/zelkal:1: error: the file ends inside a record (3 of 4 fields): its field "
              "count is not a multiple of 4, and " +
                  kEndsInZelkal +
                  "; fix: complete the last record's 4 fields on line 1, or delete it",
              "1 error, 0 warnings"}},
        Case{"empty line after the last record",
             door_file("zelkal", kRule + "\r\n"),
             {"{door}/zelkal:2: warning: empty line (or blanks) after the last record: the door "
              "reads it as the start of another record and ends with \"Input past end of file\" "
              "whenever no rule is chosen for a number: at any time for a number that no rule "
              "matches, and at 00:00 and at 24:00 for numbers the rules match; fix: delete the "
              "empty last line of zelkal (line 2)",
              "0 errors, 1 warning"}},
        Case{"record spanning two lines",
             door_file("zelkal", "???-???-????,N\r\n1,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: record has only 2 fields on its line, 4 needed: it spans "
              "lines, taking its other fields from the next line" +
                  kShiftedRecords + "; fix: write all 4 fields of the record on line 1",
              "1 error, 0 warnings"}},
        Case{"empty line between records",
             door_file("zelkal", kRule + "\r\n" + kRule),
             {"{door}/zelkal:2: error: empty line between records: the door reads it as an empty "
              "field" +
                  kShiftedRecords + "; the file then ends inside a record (1 of 4 fields), and " +
                  kEndsInZelkal + "; fix: delete line 2",
              "1 error, 0 warnings"}},
        Case{"lower-case long-distance flag",
             door_file("zelkal", "???-???-????,n,1,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: long-distance flag \"n\" is neither Y nor N (upper case): "
              "the rule never applies; fix: write Y or N as field 2 on line 1",
              "1 error, 0 warnings"}},
        Case{"pattern too short",
             door_file("zelkal", "212,N,1,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: pattern \"212\" has 3 characters, fewer than the 12 "
              "compared: the rule never applies; fix: write the pattern on line 1 as AAA-PPP-SSSS, "
              "a digit or ? at each place of a digit",
              "1 error, 0 warnings"}},
        Case{"template without its markers",
             door_file("zelkal", "???-???-????,N,1,ATDT%01\r\n"),
             {"{door}/zelkal:1: error: dial template \"ATDT%01\" cannot be filled: it needs "
              "\"%02\" and \"%003\" after its first two characters, and the door refuses the "
              "callback; fix: write the template on line 1 as, for example, ATDT%01%02%003",
              "1 error, 0 warnings"}},
        Case{"template without AT",
             door_file("zelkal", "???-???-????,N,1,DT%01%02%003\r\n"),
             {"{door}/zelkal:1: warning: dial template \"DT%01%02%003\" does not begin with AT: "
              "the door drops its first two characters, \"DT\", and sends \"at\" with the rest; "
              "fix: begin the template on line 1 with AT",
              "0 errors, 1 warning"}},
        Case{"template longer than the door keeps",
             door_file("zelkal", kRule + "???-???-????,Y,1,\"ATDT1%01%02%003" +
                                     std::string(4082, ',') + "\"\r\n"),
             {"{door}/zelkal:2: error: field 4 is longer than 4096 characters: the door ends "
              "with \"Path/File access error\" when it reads this rule; fix: shorten field 4 on "
              "line 2 to at most 4096 characters",
              "1 error, 0 warnings"}},
        Case{"quoted template with a comma",
             door_file("zelkal", "???-???-????,N,1,\"ATDT9,1%01%02%003\"\r\n"),
             {"0 errors, 0 warnings"}},
        Case{"group no window names",
             door_file("zelkal", "???-???-????,N,3,ATDT%01%02%003\r\n"),
             {"{door}/zelkal:1: error: time group \"3\" is named by no window of zelktime: the "
              "rule is never chosen; fix: add a window of group \"3\" to zelktime, or give the "
              "rule on line 1 a group that zelktime names",
              "1 error, 0 warnings"}},
        Case{
            "no rule at all",
            door_file("zelkal", ""),
            {"{door}/zelkal: error: zelkal holds no dial rule: every number is refused; fix: write "
             "a rule for each kind of number to call, such as ???-???-????,N,1,ATDT%01%02%003",
             "1 error, 0 warnings"}},
        Case{"bare LF between rules",
             door_file("zelkal", "???-???-????,N,1,ATDT%01%02%003\n" + kRule),
             {"{door}/zelkal:1: error: line ends with a bare LF (no CR): the door reads the lines "
              "around it as one, and every later record is read with shifted fields; the file "
              "then ends inside a record (3 of 4 fields), and " +
                  kEndsInZelkal +
                  "; fix: convert the line ends to CR LF, as with unix2dos {door}/zelkal",
              "1 error, 0 warnings"}}),
    name_of<Case>);

const std::string kEndsInZelkver =
    kEndsInRecord +
    "at every screening that reaches zelkver, for every number a rule is chosen for";

std::string verified_line(const std::string& number, const std::string& name) {
  return "\"" + number + "\",\"" + name + "\",\"01-02-2024\"\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    VerifiedNumbers, CheckerCases,
    ::testing::Values(
        Case{"zelkver missing",
             [](SampleBbs& b) { fs::remove(b.door_dir + "/zelkver"); },
             {"{door}/zelkver: error: does not exist: the door ends when it screens a number "
              "with \"File not found\"; fix: create zelkver in the door directory of line 1",
              "1 error, 0 warnings"}},
        Case{"number without hyphens",
             door_file("zelkver", verified_line("2125551234", "JOHN SMITH")),
             {"{door}/zelkver:1: error: number \"2125551234\" is not written AAA-PPP-SSSS: it "
              "never matches an entered number; fix: write it as AAA-PPP-SSSS on line 1",
              "1 error, 0 warnings"}},
        Case{"removed records (hyphens) are accepted",
             door_file("zelkver", verified_line("------------", "----------") +
                                      verified_line("212-555-1234", "JOHN SMITH")),
             {"0 errors, 0 warnings"}},
        Case{"fields without quotes",
             door_file("zelkver", "212-555-1234,JOHN SMITH,01-02-2024\r\n"),
             {"{door}/zelkver:1: warning: record is not three quoted fields, as the door writes "
              "them: a comma in an unquoted field would shift every later record; fix: put each "
              "field of line 1 in double quotes",
              "0 errors, 1 warning"}},
        Case{"unquoted name holding a comma",
             door_file("zelkver", "212-555-1234,SMITH, JOHN,01-02-2024\r\n"),
             {"{door}/zelkver:1: error: record has more than 3 fields on its line: the extra "
              "fields begin the next record" +
                  kShiftedRecords + "; the file then ends inside a record (1 of 3 fields), and " +
                  kEndsInZelkver +
                  "; fix: put 3 fields on line 1, in double quotes where a field holds a comma",
              "1 error, 0 warnings"}},
        Case{"Ctrl-Z before the last 128 bytes",
             door_file("zelkver", "\x1a" + verified_line("212-555-0001", "A") +
                                      verified_line("212-555-0002", "B") +
                                      verified_line("212-555-0003", "C") +
                                      verified_line("212-555-0004", "D")),
             {"{door}/zelkver:1: error: a Ctrl-Z (end-of-file mark) lies before the last 128 "
              "bytes: the door appends each verified number after it, where it is never read, "
              "so those numbers can be verified again; fix: delete the Ctrl-Z on line 1 while no "
              "node runs the door",
              "1 error, 0 warnings"}},
        Case{"text after a Ctrl-Z among the last 128 bytes",
             door_file("zelkver", verified_line("212-555-0001", "A") + "\x1a\"212-555-0002\""),
             {"{door}/zelkver:2: error: a Ctrl-Z (end-of-file mark) ends the file here for the "
              "door: the 14 characters after it are never read, and the door's next append cuts "
              "the file at the Ctrl-Z, so they are lost; fix: delete the Ctrl-Z (shown as ^Z in "
              "an editor) on line 2",
              "1 error, 0 warnings"}}),
    name_of<Case>);

const std::string kUtf8Warning =
    "the file is written in UTF-8, but the door shows its text as code page 437: each character "
    "of 3 or more bytes reaches the caller as that many PC characters (this line shows as ";

const std::string kUtf8Cure =
    "); fix: convert it with iconv -f UTF-8 -t CP437 (sysop guide, section 3)";

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(
    AsTheDoorDoes, CheckerCases,
    ::testing::Values(
        Case{"blocked pattern that blocks every number",
             door_file("zelknal", "???-???-????  everyone\r\n"),
             {"{door}/zelknal:1: error: pattern \"???-???-????  everyone\" blocks every number: "
              "no caller can ever be verified; fix: delete line 1, or give it the digits it is "
              "meant to block",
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
             {"0 errors, 0 warnings"}}),
    name_of<Case>);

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

// A FIFO, socket or terminal where the door expects a file: reported at once,
// never waited on, never opened.
INSTANTIATE_TEST_SUITE_P(
    FileKinds, CheckerCases,
    ::testing::Values(
        Case{"welcome a FIFO",
             fifo_door_file("welcome"),
             {"{door}/welcome: error: is a FIFO, not a plain file: the door ends at start-up "
              "with " +
                  kNoAccess + "; fix: make welcome a plain text file in the door directory",
              "1 error, 0 warnings"}},
        Case{"welcome a memory device",
             [](SampleBbs& b) {
               fs::remove(b.door_dir + "/welcome");
               fs::create_symlink("/dev/null", b.door_dir + "/welcome");
             },
             {"{door}/welcome: error: is a memory device, not a plain file: the door ends at "
              "start-up with " +
                  kNoAccess + "; fix: make welcome a plain text file in the door directory",
              "1 error, 0 warnings"}},
        Case{"zelktext a socket",
             socket_door_file("zelktext"),
             {"{door}/zelktext: error: is a socket, not a plain file: the door ends when the "
              "caller chooses to continue with " +
                  kNoAccess + "; fix: make zelktext a plain text file in the door directory",
              "1 error, 0 warnings"}},
        Case{"zelknal a FIFO",
             fifo_door_file("zelknal"),
             {"{door}/zelknal: error: is a FIFO, not a plain file: the door ends when it screens "
              "a number with " +
                  kNoAccess + "; fix: make zelknal a plain text file in the door directory",
              "1 error, 0 warnings"}},
        Case{"zelkal a FIFO",
             fifo_door_file("zelkal"),
             {"{door}/zelkal: error: is a FIFO, not a plain file: the door ends when it screens a "
              "number with " +
                  kNoAccess + "; fix: make zelkal a plain text file in the door directory",
              "1 error, 0 warnings"}},
        Case{"zelktime a FIFO",
             fifo_door_file("zelktime"),
             {"{door}/zelktime: error: is a FIFO, not a plain file: the door ends when it "
              "screens a number with " +
                  kNoAccess + "; fix: make zelktime a plain text file in the door directory",
              "1 error, 0 warnings"}},
        Case{"zelkver a FIFO",
             fifo_door_file("zelkver"),
             {"{door}/zelkver: error: is a FIFO, not a plain file: the door ends when it screens "
              "a number with " +
                  kNoAccess + "; fix: make zelkver a plain text file in the door directory",
              "1 error, 0 warnings"}}),
    name_of<Case>);

}  // namespace
}  // namespace tolvane::check
