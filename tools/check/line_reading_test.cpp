// The checker judges the door's files by the door's own reading of them: the
// same generated files, read line by line through the door's line reader and
// the checker's, give the same lines, cuts and line numbers, whatever the line
// ends, NULs, end marks and line lengths they hold.
#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text_lines.h"
#include "file_scan.h"
#include "support/temp_dir.h"

namespace tolvane::check {
namespace {

using namespace std::string_literals;

// Every sequence of one to `longest` bytes over `alphabet`, one after the
// other: each short mix of line ends and NULs occurs in it, and in varied
// surroundings.
std::string every_sequence(const std::string& alphabet, std::size_t longest) {
  std::string all;
  std::vector<std::size_t> digits;
  for (std::size_t length = 1; length <= longest; ++length) {
    digits.assign(length, 0);
    for (;;) {
      for (const std::size_t d : digits)
        all += alphabet[d];
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size())
        digits[i++] = 0;
      if (i == length)
        break;
    }
  }
  return all;
}

// Lines around the kept length and across the reader's buffer, built of runs
// of text broken by line ends, NULs and LFs inside lines.
std::string long_lines(std::mt19937& random, std::size_t bytes) {
  const std::string breaks[] = {"\r\n", "\r", "\n", "\n\r", "\0"s, "\r\0\n"s, "\n\n\r"};
  std::uniform_int_distribution<std::size_t> run_length(0, kMaxTextLength + 64);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(breaks) - 1);
  std::string text;
  while (text.size() < bytes) {
    text.append(run_length(random) % 3 == 0 ? kMaxTextLength - 2 + run_length(random) % 5
                                            : run_length(random),
                'x');
    text += breaks[pick(random)];
  }
  return text;
}

TEST(CheckerLineReading, EveryFileReadsAsTheDoorReadsIt) {
  test_support::TempDir dir;
  std::mt19937 random(19);  // a fixed seed: the same files every run
  const std::vector<std::string> files = {
      every_sequence(std::string("a\r\n\0", 4), 7),
      "ab\r\ncd\x1a"
      "ef\r\n",
      "\r\x1a\r\n",
      "\n\0\x1a"s,
      "a\r\0\x1a\n"s,
      "last line without an end",
      "",
      long_lines(random, 200'000),
      long_lines(random, 200'000),
  };
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE("file " + std::to_string(f));
    const std::string path = dir.write("f" + std::to_string(f), files[f]);
    ByteReader door(open_for_reading(path));
    ByteReader checker(open_for_reading(path));
    std::size_t lines = 0;
    while (!door.at_end()) {
      ASSERT_FALSE(checker.at_end()) << "after line " << lines;
      const std::size_t line_number = door.line();
      bool cut = false;
      const std::string line = read_text_line(door, &cut);
      const BoundedLine bounded = read_bounded_line(checker, kMaxTextLength);
      ++lines;
      ASSERT_EQ(bounded.line, line_number) << "line " << lines;
      ASSERT_EQ(bounded.head, line) << "line " << lines;
      ASSERT_EQ(!bounded.whole(), cut) << "line " << lines;
      if (!cut) {
        ASSERT_EQ(bounded.lfs,
                  static_cast<std::uint64_t>(std::count(line.begin(), line.end(), '\n')))
            << "line " << lines;
        ASSERT_EQ(bounded.first_lf.value_or(line.size()), std::min(line.find('\n'), line.size()))
            << "line " << lines;
      }
    }
    EXPECT_TRUE(checker.at_end()) << "after line " << lines;
    EXPECT_EQ(checker.line(), door.line());
  }
}

// A text in UTF-16 or UTF-32 is told by its mark or by a NUL at every second
// byte of its whole first line; a line padded with NULs is none.
TEST(CheckerLineReading, WideTextsAreToldByMarkOrByTheirFirstLine) {
  test_support::TempDir dir;
  struct Case {
    std::string bytes;
    std::string encoding;  // empty: not a wide text
    std::string mark;
  };
  const std::vector<Case> cases = {
      {"\xFF\xFE/\0b\0\r\0\n\0"s, "UTF-16", "FF FE"},
      {"\xFE\xFF\0/\0b\0\r\0\n"s, "UTF-16", "FE FF"},
      {"\xFF\xFE\0\0/\0\0\0"s, "UTF-32", "FF FE 00 00"},
      {"\0\0\xFE\xFF\0\0\0/"s, "UTF-32", "00 00 FE FF"},
      {"/\0b\0b\0s\0\r\0\n\0"s, "UTF-16LE", ""},
      {"\0/\0b\0b\0s\0\r\0\n"s, "UTF-16BE", ""},
      {"/\0\0\0b\0\0\0\r\0\0\0"s, "UTF-16LE", ""},  // UTF-32LE: converted as UTF-16LE
      {"/bbs/door\0\0\0\0\0\0\r\n"s, "", ""},
      {"/\0b\0bs\r\n"s, "", ""},
      {"1\0\r\n"s, "", ""},
      {"\xEF\xBB\xBF/bbs\r\n"s, "", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto wide =
        wide_text(open_for_reading(dir.write("w" + std::to_string(i), cases[i].bytes)));
    EXPECT_EQ(wide ? wide->encoding : "", cases[i].encoding);
    EXPECT_EQ(wide ? wide->mark : "", cases[i].mark);
  }
}

}  // namespace
}  // namespace tolvane::check
