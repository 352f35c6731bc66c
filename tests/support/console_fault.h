// Whether text the door showed on the console could disturb the sysop's
// terminal, for the tests and fuzz targets that feed the door hostile input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::test_support {

// What in `text` could disturb a terminal, and where; empty when nothing does.
// Harmless are printable ASCII, the erase of a backspace ("\b \b"), line ends
// where `line_ends` allows them, and, on a UTF-8 console only, valid UTF-8
// characters that are no C1 control; any other control byte, DEL, and on
// another console any byte above 127, is a fault.
inline std::string console_fault(std::string_view text, bool utf8, bool line_ends) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && line_ends) {
      continue;
    }
    if (c == '\b') {
      const bool erase =
          text.compare(i, 3, "\b \b") == 0 || (i >= 2 && text.compare(i - 2, 3, "\b \b") == 0);
      if (!erase) {
        return "a backspace outside an erase at " + std::to_string(i);
      }
      continue;
    }
    if (c < 32 || c == 127) {
      return "raw control byte " + std::to_string(c) + " at " + std::to_string(i);
    }
    if (c < 128) {
      continue;
    }
    if (!utf8) {
      return "byte " + std::to_string(c) + " at " + std::to_string(i) +
             " on a console that is not UTF-8";
    }
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
      return "invalid UTF-8 at " + std::to_string(i);
    }
    std::uint32_t cp = c & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xc0) != 0x80) {
        return "invalid UTF-8 at " + std::to_string(i);
      }
      cp = cp << 6 | (cont & 0x3fu);
    }
    if (cp < 0xa0) {
      return "a C1 control or overlong form at " + std::to_string(i);
    }
    i += length - 1;
  }
  return {};
}

}  // namespace tolvane::test_support
