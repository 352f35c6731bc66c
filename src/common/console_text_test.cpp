// Tests of the console's pure helpers: the harmless form of typed bytes, the
// code page 437 table against the C library's converter, and the key decoder.
#include "common/console_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(HarmlessTypedText, ShowsControlBytesAsCaretsAndHighBytesByConsoleKind) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"abc XYZ~", false, "abc XYZ~"},
      {std::string("\0\x01\x1a", 3), false, "^@^A^Z"},
      {"\x1b[2J", true, "^[[2J"},
      {"\r\n\b\t", false, "^M^J^H^I"},
      {"\x1f\x7f", true, "^_^?"},
      {"\x80\xe1\xff", false, "???"},
      {"\x80\xe1\xff", true, "\xc3\x87\xc3\x9f\xc2\xa0"},  // Ç ß no-break space
      {"\xb0\xdb", true, "\xe2\x96\x91\xe2\x96\x88"},      // light shade, full block
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harmless_typed_text(c.bytes, c.utf8), c.shown) << "utf8=" << c.utf8;
  }
}

// Paths and values inside messages: no control byte of C0, DEL or C1 reaches
// the console, while a UTF-8 path stays readable on a UTF-8 console.
TEST(HarmlessMessageText, EscapesEveryControlByteAndKeepsUtf8Characters) {
  struct Case {
    std::string bytes;
    bool utf8;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/bbs/node1/tolvane.cfg", false, "/bbs/node1/tolvane.cfg"},
      {"/bbs/no\x1b]0;pwned\x07"
       "dir\x1b[2J/welcome",
       true, "/bbs/no\\x1B]0;pwned\\x07dir\\x1B[2J/welcome"},
      {std::string("\0\r\n\x7f", 4), false, "\\x00\\x0D\\x0A\\x7F"},
      {"\x9b"
       "2J\x85\x9f",
       true, "\\x9B2J\\x85\\x9F"},  // C1 bytes alone
      {"\x9b"
       "2J\xe9",
       false, "\\x9B2J?"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9e", true,
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x9e"},  // é, the euro sign (82 inside), a phone
      {"caf\xc3\xa9", false, "caf??"},
      {"\xc2\x9b"
       "2J",
       true, "\xc2\\x9B2J"},                     // U+009B, the C1 CSI, in UTF-8
      {"\xe2\x82", true, "\xe2\\x82"},           // a character cut short
      {"\xe0\x80\x9b", true, "\xe0\\x80\\x9B"},  // an overlong form
      {"\xe9t\xe9", true, "\xe9t\xe9"},          // Latin-1 bytes: replacement marks
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harmless_message_text(c.bytes, c.utf8), c.shown) << "utf8=" << c.utf8;
  }
}

// The table behind the typed-text form and the fallback of console output must
// say what the C library's converter says, character for character.
TEST(Cp437ToUtf8, AgreesWithIconvForEveryCode) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1))
    GTEST_SKIP() << "no IBM437 converter installed";
  for (int code = 0; code < 256; ++code) {
    char in_byte = static_cast<char>(code);
    char* in = &in_byte;
    std::size_t in_left = 1;
    char out[8] = {};
    char* to = out;
    std::size_t to_left = sizeof out;
    ASSERT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1)) << code;
    EXPECT_EQ(cp437_to_utf8(static_cast<std::uint8_t>(code)),
              std::string(out, sizeof out - to_left))
        << "code " << code;
  }
  iconv_close(cd);
}

std::string ext(std::uint8_t code) {
  return std::string{'\0', static_cast<char>(code)};
}

std::vector<std::string> decode_all(const std::string& input) {
  ConsoleKeyDecoder decoder;
  decoder.feed(input);
  std::vector<std::string> keys;
  while (auto key = decoder.next_key(false))
    keys.push_back(key->bytes);
  EXPECT_FALSE(decoder.holds_unfinished());
  return keys;
}

TEST(ConsoleKeyDecoder, TurnsTerminalInputIntoKeys) {
  using namespace extended_key;
  struct Case {
    std::string input;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"ab\r", {"a", "b", "\r"}},
      {"\x7f\b", {"\b", "\b"}},  // the terminal's Backspace (127) is backspace
      {"\x1b", {"\x1b"}},        // a lone escape
      {"\x1bx", {"\x1b", "x"}},  // escape, then a key of its own
      {"\x1b\x1b[A", {"\x1b", ext(kUp)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {ext(kUp), ext(kDown), ext(kRight), ext(kLeft)}},
      {"\x1bOP\x1bOS\x1bOH", {ext(kF1), ext(kF1 + 3), ext(kHome)}},
      {"\x1b[15~\x1b[21~\x1b[24~", {ext(kF1 + 4), ext(kF1 + 9), ext(kF12)}},
      {"\x1b[3~\x1b[5~\x1b[2~", {ext(kDelete), ext(kPageUp), ext(kInsert)}},
      {"\x1b[1;5C", {ext(kRight)}},                  // with a modifier parameter
      {"\x1b[[A\x1b[[E", {ext(kF1), ext(kF1 + 4)}},  // Linux console F1, F5
      {"\x1b[200~x", {ext('~'), "x"}},               // unknown: its final byte
      {"\x1b[12\rx", {ext('['), "\r", "x"}},         // broken off by a control byte
      {"\x1b[", {ext('[')}},                         // unfinished, input ended
      {std::string("\0", 1), {std::string("\0", 1)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_all(c.input), c.keys) << "input of " << c.input.size() << " bytes";
  }
}

TEST(ConsoleKeyDecoder, WaitsForTheRestOfASequenceWhileMoreMayFollow) {
  ConsoleKeyDecoder decoder;
  decoder.feed("a\x1b");
  EXPECT_EQ(decoder.next_key(true)->bytes, "a");
  EXPECT_FALSE(decoder.next_key(true).has_value());
  EXPECT_TRUE(decoder.holds_unfinished());
  decoder.feed("[");
  EXPECT_FALSE(decoder.next_key(true).has_value());
  decoder.feed("A");
  EXPECT_EQ(decoder.next_key(true)->bytes, ext(extended_key::kUp));

  decoder.feed("\x1b");
  EXPECT_FALSE(decoder.next_key(true).has_value());
  EXPECT_EQ(decoder.next_key(false)->bytes, "\x1b");  // nothing came: a lone escape
  EXPECT_FALSE(decoder.holds_unfinished());
}

TEST(ConsoleKeyDecoder, CutsOffAnEndlessSequence) {
  ConsoleKeyDecoder decoder;
  decoder.feed("\x1b[" + std::string(100, '1'));
  const auto first = decoder.next_key(true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->bytes, ext('['));
}

}  // namespace
}  // namespace tolvane
