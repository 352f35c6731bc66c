// Checks of the door's configuration: the 23 lines as the door reads them,
// where they lie, the values of the lines it uses, and whether the door's
// account may read the file.
//
// Everything is opened read-only and nothing is created.
#pragma once

#include <optional>
#include <string>

#include "access_checks.h"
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

}  // namespace tolvane::check
