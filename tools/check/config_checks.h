// Checks of the door's configuration and of the host's files it names: the 23
// lines as the door reads them, the serial port links beside the configuration,
// the door-information file, the host user file and the activity log.
//
// Everything is opened read-only and nothing is created: the host user file in
// particular is read with open_for_reading, never with the door's own open,
// which would create a missing file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/files.h"
#include "door/door_config.h"
#include "platform/platform.h"
#include "report.h"

namespace tolvane::check {

// The configuration could not be read at all: the checker cannot run.
struct CannotRun {
  std::string message;
};

// Reads the configuration as the door does. Reports each of the 23 lines that
// holds a bare LF, and a file of fewer than 23 lines (then gives nothing: the
// door ends at once, so nothing else can be checked). Throws CannotRun when the
// file cannot be opened or read.
std::optional<DoorConfig> read_configuration(const std::string& config_path, CheckReport& report);

// Lines 2, 3, 10, 11, 12 and 22 as numbers and texts, the path lines 1, 4, 8
// and 9, and the com1/com2 link of the port that line 2 names.
void check_configuration_lines(const DoorConfig& config, Platform& platform, CheckReport& report);

// The door-information file (line 4): size and the caller's record number, which
// it gives back when it could be read.
std::optional<std::int16_t> check_door_info(const DoorConfig& config, CheckReport& report);

// The host user file (line 8) and whether the caller's record lies in it.
void check_user_file(const DoorConfig& config, std::optional<std::int16_t> record_number,
                     CheckReport& report);

// The activity log (line 9): a file the door can open for appending, or one it
// can create in an existing directory.
void check_activity_log(const DoorConfig& config, CheckReport& report);

// Whether a character device is a terminal, told without opening it (opening a
// serial device raises its DTR, which must not happen to a line in use).
bool is_terminal_device(dev_t device);

// When `path` names a file the door refuses where it expects a file of `kinds`
// ("Path/File access error"), what it is: "a FIFO", "a socket", "a terminal", "a
// directory", ...; nothing when it is usable or cannot be looked at. Told from
// stat alone: nothing is opened.
std::optional<std::string> refused_kind(const std::string& path, FileKinds kinds);

// The diagnostic's words for such a file: "is a FIFO, not a plain file".
std::string not_a_plain_file(const std::string& kind);

}  // namespace tolvane::check
