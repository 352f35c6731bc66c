// Tests of how the checker shows text from the sysop's files: clipped and
// harmless for the terminal.
#include "report.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"

namespace tolvane::check {
namespace {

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

// Paths and values with escape sequences, DEL and C1 bytes in the
// configuration lines: every diagnostic names them, in either locale, and none
// of their control bytes reaches the terminal.
TEST_F(CheckerTest, PathsAndValuesAreShownSafely) {
  const std::string hostile =
      "\x1B]0;owned\x07\x1B[2J\x7F\x9B"
      "5n";
  set_config(1, bbs_.root + "/door" + hostile);
  set_config(4, bbs_.root + "/info" + hostile);
  set_config(10, "1" + hostile);
  for (const std::string locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const auto [status, output] =
        run_binary({bbs_.config_path}, BinaryRun{TOLVANE_CHECK_BINARY, locale, {}});
    EXPECT_EQ(status, kErrors);
    EXPECT_THAT(output, ::testing::HasSubstr(bbs_.root + "/door\\x1B]0;owned\\x07\\x1B[2J\\x7F"));
    EXPECT_THAT(output, ::testing::HasSubstr(bbs_.root + "/info\\x1B]0;owned\\x07"));
    EXPECT_THAT(output, ::testing::HasSubstr("line 10 \"1\\x1B]0;owned\\x07"));
    const auto codes = decode_utf8(output);
    ASSERT_TRUE(codes) << "the output is not valid UTF-8";
    for (const char32_t code : *codes) {
      EXPECT_FALSE((code < 32 && code != '\n') || (code >= 127 && code < 160))
          << "code point " << static_cast<std::uint32_t>(code) << " in the output";
    }
  }
}

// The rule for each kind of text, with the exact text shown in either locale.
// A path, a configuration value and a list field are shown as the door's
// console messages show them: C0, DEL and C1 bytes as \xHH, a UTF-8 character
// as it is on a UTF-8 terminal, any other byte from 160 up as it is there and
// as '?' elsewhere. A text written for display is code page 437, shown
// translated on a UTF-8 terminal and as \xHH elsewhere.
TEST_F(CheckerTest, EachKindOfTextIsShownByItsRule) {
  const std::string bytes =
      "\x1B[2J\x07\x7F\x9B"
      "5n caf\xC3\xA9 \xE9t\xE9";
  set_config(4, bbs_.root + "/info" + bytes);
  set_config(10, "1" + bytes);
  bbs_.write_door_file("zelknal", "1" + bytes + "\r\n");
  bbs_.write_door_file("welcome", "\x1B[1m\x07\x7F caf\xC3\xA9 \xE2\x95\x91\r\n");
  struct Row {
    std::string locale;
    std::string path;     // line 4's file, as the diagnostic's file
    std::string value;    // line 10, quoted
    std::string field;    // the pattern, quoted
    std::string display;  // the welcome line, quoted
  };
  const std::vector<Row> rows = {
      {"C.UTF-8", "/info\\x1B[2J\\x07\\x7F\\x9B5n caf\xC3\xA9 \xE9t\xE9",
       "\"1\\x1B[2J\\x07\\x7F\\x9B5n caf\xC3\xA9 \xE9t\xE9\"",
       "\"1\\x1B[2J\\x07\\x7F\\x9B5n caf\xC3\xA9 \xE9t\xE9\"",
       // Each byte as its code page 437 character, C1 bytes included: the
       // bytes of an e acute as a box edge and a reversed not sign, those of a
       // double bar as gamma, o grave and ae.
       "\"\\x1B[1m\\x07\\x7F caf\xE2\x94\x9C\xE2\x8C\x90 \xCE\x93\xC3\xB2\xC3\xA6\""},
      {"C", "/info\\x1B[2J\\x07\\x7F\\x9B5n caf?? ?t?", "\"1\\x1B[2J\\x07\\x7F\\x9B5n caf?? ?t?\"",
       "\"1\\x1B[2J\\x07\\x7F\\x9B5n caf?? ?t?\"",
       "\"\\x1B[1m\\x07\\x7F caf\\xC3\\xA9 \\xE2\\x95\\x91\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    const auto [status, output] =
        run_binary({bbs_.config_path}, BinaryRun{TOLVANE_CHECK_BINARY, row.locale, {}});
    EXPECT_EQ(status, kErrors);
    const std::vector<std::string> lines = lines_of(output);
    const auto line_of = [&](const std::string& start) -> std::string {
      for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0)
          return line;
      }
      return "no line begins with " + start;
    };
    EXPECT_THAT(line_of(bbs_.root + "/info"),
                ::testing::StartsWith(bbs_.root + row.path + ": error: "));
    EXPECT_THAT(line_of(bbs_.config_path + ":10:"),
                ::testing::StartsWith(bbs_.config_path + ":10: error: line 10 " + row.value +
                                      " is not exactly"));
    EXPECT_THAT(
        line_of(bbs_.door_dir + "/zelknal:1:"),
        ::testing::StartsWith(bbs_.door_dir + "/zelknal:1: error: pattern " + row.field + " has "));
    EXPECT_THAT(line_of(bbs_.door_dir + "/welcome:1:"),
                ::testing::HasSubstr("(this line shows as " + row.display + "); fix: "));
  }
}

}  // namespace
}  // namespace tolvane::check
