// Small text helpers shared by every part of the door.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// The line end of every text sent to the caller: carriage return, line feed.
inline constexpr std::string_view crlf = "\r\n";

// Whether the byte is one of the digits 0 to 9, in every locale.
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
// Letters a to z become A to Z; every other byte is unchanged.
std::string upper_case(std::string_view text);
// Removes trailing blanks (0x20) only.
std::string trim_right(std::string_view text);
// The text from its first byte that is not a blank (0x20) on.
std::string_view trim_left(std::string_view text);
// The text with every end-of-file mark (code 26) replaced by '?'. Used for what
// the host's data puts into the door's own text files (a user name): a mark
// inside a record would end the file there for every reader, and the next
// append would cut the file at it, losing the record.
std::string replace_end_of_file_marks(std::string_view text);
// File text as the door's own diagnostic lines quote it (console lines and log
// entries about a file's content): at most kQuotedTextLength characters; a
// longer text keeps its first kQuotedTextLength, followed by kCutMark.
inline constexpr std::size_t kQuotedTextLength = 80;
inline constexpr std::string_view kCutMark = "... (cut)";
std::string quoted_file_text(std::string_view text);
// Overwrites the text's bytes before it is emptied, so that what a caller typed
// (a password) does not stay behind in memory that is given back.
void wipe(std::string& text);

}  // namespace tolvane
