// Letter case and trailing blanks, byte by byte in the PC character set.
#include "common/text.h"

#include <string.h>

namespace tolvane {

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Plain range tests, unlike toupper, do not depend on the locale, so bytes above 127 pass
    // unchanged.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

std::string_view trim_left(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  // The result is a view into the caller's bytes and must not outlive them.
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string trim_right(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string quoted_file_text(std::string_view text) {
  // Exactly 80 characters pass whole; 81 give the first 80 plus the 9 of kCutMark.
  if (text.size() <= kQuotedTextLength) {
    return std::string(text);
  }
  std::string out(text.substr(0, kQuotedTextLength));
  out += kCutMark;
  return out;
}

// The overwrite must precede clear(), after which size() is 0; explicit_bzero is not dropped as a
// dead store.
void wipe(std::string& text) {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

std::string replace_end_of_file_marks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\x1a')
      c = '?';
  }
  return out;
}

}  // namespace tolvane
