// Small text helpers shared by every part of the door.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The line end of every text sent to the caller: carriage return, line feed.
inline constexpr std::string_view crlf = "\r\n";

// Letters a to z become A to Z; every other byte is unchanged.
std::string upper_case(std::string_view text);
// Removes trailing blanks (0x20) only.
std::string trim_right(std::string_view text);

}  // namespace tolvane
