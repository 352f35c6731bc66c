// Checks of the door's configuration and of the host's files it names: the 23
// lines as the door reads them, the serial port links beside the configuration,
// the door-information file, the host user file and the activity log, each also
// for the door's account: whether it may read and write what the door does.
//
// Everything is opened read-only and nothing is created: the host user file in
// particular is read with open_for_reading, never with the door's own open,
// which would create a missing file. The serial device is never opened.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access_checks.h"
#include "common/files.h"
#include "door/door_config.h"

namespace tolvane::check {

// The configuration could not be read at all: the checker cannot run.
struct CannotRun {
  std::string message;
};

// Reads the configuration as the door does. Reports the first of the 23 lines
// that holds a bare LF, and a file of fewer than 23 lines (then gives nothing:
// the door ends at once, so nothing else can be checked), in one message when
// the one follows from the other, never at a line the file does not have.
// Throws CannotRun when the file cannot be opened or read.
std::optional<DoorConfig> read_configuration(const std::string& config_path, CheckContext& ctx);

// Whether the configuration's lines lie where the door reads them.
enum class LinePlaces {
  kAsWritten,
  kLineOneMarked,  // line 1 begins with a UTF-8 byte-order mark
  kShifted,        // by a CR CR LF line end, or a line inserted or deleted
};

// Reports a configuration whose lines the door reads other than as meant, once,
// in place of the faults of every value that follows from it: a UTF-8
// byte-order mark before line 1, a CR CR LF line end among the 23 lines (an
// empty line follows it for the door), and lines shifted by one inserted or
// deleted line (recognised by where the values of each kind stand).
LinePlaces check_line_places(const DoorConfig& config, CheckContext& ctx);

// Whether the door's account may read the configuration (when the checker runs
// for another account: run as the account, the checker could not read it).
void check_configuration_access(const std::string& config_path, CheckContext& ctx);

// Lines 2, 3, 10, 11, 12 and 22 as numbers and texts, the path lines 1, 4, 8
// and 9, and the com1/com2 link of the port that line 2 names.
void check_configuration_lines(const DoorConfig& config, CheckContext& ctx);

// The ports the door uses for line 2 (the port it opens, and com2 where only
// that is hung up before the callback), each with its link's path as the door's
// account finds it; none for a node without a port.
std::vector<std::pair<int, std::string>> port_links(const DoorConfig& config, CheckContext& ctx);

// Whether path line n (1, 4, 8, 9) ends with a blank and names no file with
// it: told with the configuration lines, not again by the file's own check.
bool missing_for_a_trailing_blank(const DoorConfig& config, int n, const CheckContext& ctx);

// The door-information file (line 4): access, size and the caller's record
// number, which it gives back when it could be read.
std::optional<std::int16_t> check_door_info(const DoorConfig& config, CheckContext& ctx);

// The host user file (line 8): access, and whether the caller's record lies in
// it.
void check_user_file(const DoorConfig& config, std::optional<std::int16_t> record_number,
                     CheckContext& ctx);

// The activity log (line 9): a file the door's account can open for appending,
// or one it can create in an existing directory.
void check_activity_log(const DoorConfig& config, CheckContext& ctx);

// Whether a character device is a terminal, told without opening it (opening a
// serial device raises its DTR, which must not happen to a line in use): from
// sysfs when it is mounted, else from the kernel's list of tty drivers
// (/proc/tty/drivers) by the device's major and minor number; when neither can
// be read, the checker cannot tell.
enum class TerminalAnswer { kTerminal, kNotTerminal, kCannotTell };
TerminalAnswer terminal_device(dev_t device);

// When `path` names a file the door refuses where it expects a file of `kinds`
// ("Path/File access error"), what it is: "a FIFO", "a socket", "a terminal", "a
// directory", ...; nothing when it is usable or cannot be looked at. Told from
// stat and the door's own is_usable_file alone: nothing is opened.
std::optional<std::string> refused_kind(const std::string& path, FileKinds kinds);

// The diagnostic's words for such a file: "is a FIFO, not a plain file".
std::string not_a_plain_file(const std::string& kind);

}  // namespace tolvane::check
