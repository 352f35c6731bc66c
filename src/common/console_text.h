// What the local console shows and what it sends, as pure functions.
//
// The real platform and the simulated one must agree on how a caller's typed
// bytes appear on the sysop's screen, so the harmless form lives here, free of
// any terminal. The console's key decoder is here too: it turns the bytes a
// terminal sends (cursor and function keys arrive as escape sequences) into the
// door's keys, one character or two for an extended key, and can be driven by a
// test byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace tolvane {

// The UTF-8 form of one character of code page 437 (0..255). Codes below 128
// are ASCII and map to themselves, control codes included.
std::string cp437_to_utf8(std::uint8_t code);

// Caller-typed bytes in a form that cannot disturb the console: a byte below 32
// as '^' and the letter 64 above it ("^[" for escape, "^@" for 0), 127 as "^?";
// bytes 128..255 translated from code page 437 on a UTF-8 console, else '?'.
std::string harmless_typed_text(std::string_view bytes, bool utf8_console);

// A path, a configuration value, a list field or a command-line word inside a
// message, in a form that cannot disturb the console: the control bytes (0..31,
// 127 and the C1 range 128..159) as "\xHH". On a UTF-8 console a whole UTF-8
// character from U+00A0 up is shown as it is (a path is in the machine's own
// character set), any other byte from 160 up too, since it can only show as a
// replacement mark; on another console each byte from 160 up is '?'.
std::string harmless_message_text(std::string_view bytes, bool utf8_console);

// The extended-key codes (second byte after code 0) of the keys a terminal sends
// as escape sequences; they are the PC keyboard's scan codes. An unknown
// sequence gives its final byte as the code.
namespace extended_key {
inline constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t kF11 = 133;
inline constexpr std::uint8_t kF12 = 134;
inline constexpr std::uint8_t kHome = 71;
inline constexpr std::uint8_t kUp = 72;
inline constexpr std::uint8_t kPageUp = 73;
inline constexpr std::uint8_t kLeft = 75;
inline constexpr std::uint8_t kRight = 77;
inline constexpr std::uint8_t kEnd = 79;
inline constexpr std::uint8_t kDown = 80;
inline constexpr std::uint8_t kPageDown = 81;
inline constexpr std::uint8_t kInsert = 82;
inline constexpr std::uint8_t kDelete = 83;
inline constexpr std::uint8_t kShiftTab = 15;
}  // namespace extended_key

// Splits the console's input into keys. Plain bytes are one key each, 127 (the
// Backspace key of a Linux terminal) becoming 8. "ESC [ ... final" (CSI, with
// the Linux console's "ESC [ [ x" for F1..F5) and "ESC O x" become one extended
// key. An escape followed by any other byte is the key 27, and that byte a key
// of its own. An escape sequence still unfinished when no more input can follow
// it (see `next_key`) is taken as it stands: a lone escape is the key 27, a
// started sequence one extended key.
class ConsoleKeyDecoder {
 public:
  // Adds bytes read from the console.
  void feed(std::string_view bytes);
  // The next complete key, or nothing. `more_may_follow` tells whether the rest
  // of an unfinished escape sequence can still arrive; when false, it is
  // decided at once.
  std::optional<Key> next_key(bool more_may_follow);
  // Whether bytes are held that make no complete key yet (an unfinished escape
  // sequence).
  bool holds_unfinished() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

}  // namespace tolvane
