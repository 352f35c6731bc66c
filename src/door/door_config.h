// The door's configuration: the 23 lines of the file named on the command line.
//
//   1 door directory (its files: "\welcome", "\zelktext", "\zelknal", "\zelkal",
//     "\zelktime", "\zelkver")       2 port number      3 port speed ("N": 0)
//   4 door-information path            6 board name       8 host user file path
//   9 activity log path               10 new-user level (kept with a blank in front)
//  11 verified level                  12 door-information value (kept with a blank
//     in front)                       22 settle delay in seconds
//   5, 7, 13..21 and 23 are read and not used; lines after 23 are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

class DoorConfig {
 public:
  static constexpr int kLines = 23;
  // Reads 23 lines with read_text_line; "Input past end of file" for fewer.
  // Puts one blank in front of lines 10 and 12.
  static DoorConfig load(const std::string& path);
  // The stored text of line n, 1 to 23.
  const std::string& line(int n) const { return lines_.at(static_cast<std::size_t>(n - 1)); }
  // The mapped path of a path line (4, 8 or 9).
  std::string path_line(int n) const;
  // The mapped path of a door-directory file: line 1, a backslash and the name.
  std::string door_file(std::string_view name) const;
  const std::string& path() const { return path_; }

 private:
  std::array<std::string, kLines> lines_;
  std::string path_;
};

}  // namespace tolvane
