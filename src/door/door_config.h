// The door's configuration: the 23 lines of the file named on the command line.
//
// Each line the door uses has a name (`ConfigLine`) and an accessor named after
// what it holds; lines 5, 7, 13 to 21 and 23 are read and not used, and lines
// after 23 are ignored. Paths are given back mapped, as every path the door
// opens is (backslashes turned into slashes, letter case matched).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/signal_check.h"

namespace tolvane {

// The numbers of the lines the door uses, as error messages and the checker
// name them ("CONFIG line 22").
enum class ConfigLine : int {
  kDoorDirectory = 1,   // holds "\welcome", "\zelktext", "\zelknal", "\zelkal",
                        // "\zelktime" and "\zelkver"
  kPortNumber = 2,      // the serial port, 1 or 2 by its last digit; 0 is none
  kPortSpeed = 3,       // bits per second; "N" opens at speed 0
  kDoorInfoPath = 4,    // the host's door-information file
  kBoardName = 6,       // shown after the greeting of the callback
  kUserFilePath = 8,    // the host's user file
  kLogPath = 9,         // the activity log
  kNewUserLevel = 10,   // kept with a blank in front
  kVerifiedLevel = 11,  // written into the caller's record
  kDoorInfoValue = 12,  // written into the door-information file; kept with a
                        // blank in front
  kSettleDelay = 22,    // seconds added to the modem's settle time
};

class DoorConfig {
 public:
  static constexpr int kLines = 23;
  // Reads 23 lines with read_text_line; "Input past end of file" for fewer, and
  // "Path/File access error" naming the file and the line for a line longer
  // than kMaxTextLength. Puts one blank in front of lines 10 and 12. `signals`
  // is looked at while the file is read.
  static DoorConfig load(const std::string& path, SignalCheck signals = {});

  // The path of the configuration file itself.
  const std::string& path() const { return path_; }
  // "<configuration path> line N", the subject of an error about one line.
  std::string line_subject(ConfigLine n) const;

  // The stored text of line n, 1 to 23, for tools that go through the lines by
  // number; the door uses the named accessors below.
  const std::string& line(int n) const { return lines_.at(static_cast<std::size_t>(n - 1)); }
  const std::string& line(ConfigLine n) const { return line(static_cast<int>(n)); }

  const std::string& door_directory() const { return line(ConfigLine::kDoorDirectory); }
  const std::string& port_number() const { return line(ConfigLine::kPortNumber); }
  const std::string& port_speed() const { return line(ConfigLine::kPortSpeed); }
  std::string door_info_path() const { return mapped(ConfigLine::kDoorInfoPath); }
  const std::string& board_name() const { return line(ConfigLine::kBoardName); }
  std::string user_file_path() const { return mapped(ConfigLine::kUserFilePath); }
  std::string log_path() const { return mapped(ConfigLine::kLogPath); }
  // The level text with its blank in front (" 10").
  const std::string& new_user_level() const { return line(ConfigLine::kNewUserLevel); }
  const std::string& verified_level() const { return line(ConfigLine::kVerifiedLevel); }
  // The value text with its blank in front (" 7").
  const std::string& door_info_value() const { return line(ConfigLine::kDoorInfoValue); }
  const std::string& settle_delay() const { return line(ConfigLine::kSettleDelay); }

  // The mapped path of a door-directory file: line 1, a backslash and the name.
  std::string door_file(std::string_view name) const;

 private:
  std::string mapped(ConfigLine n) const;

  std::array<std::string, kLines> lines_;
  std::string path_;
};

// The lines among 11, 12 and 22 whose values the door refuses right after
// loading the configuration, in line order (none when all are usable):
// - 11, the verified level, when its value rounded lies outside 0 to 255 (it is
//   written into the caller's record as one byte);
// - 12, the door-information value, when rounded it lies outside -32768 to 32767
//   (written as a 16-bit number);
// - 22, the settle delay, when its value itself, before any rounding, is not
//   finite or lies outside -32768 to 32767 (seconds the dialer waits: "1E400"
//   would be a wait without end).
std::vector<ConfigLine> refused_start_up_lines(const DoorConfig& config);

// The check the door makes at start-up: "Illegal function call" naming the first
// refused line (see refused_start_up_lines) and the configuration file. Gives the
// verified level of line 11.
std::uint8_t check_start_up_lines(const DoorConfig& config);

}  // namespace tolvane
