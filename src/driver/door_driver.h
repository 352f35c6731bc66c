// The door's entry and its one flow of control: start-up, the stages in their
// fixed order, and the endings.
//
// No stage ends the program. Each returns an outcome to the driver, which shows
// the farewell and takes the common exit; the common exit returns the exit
// status (0) to `main`. A FatalError anywhere ends the run with one console line
// and status 1; a terminating signal with 128 plus its number. Both give the
// terminal back first.
//
// The start-up and the verification set-up are exposed so that the tests of the
// later stages begin a run exactly as the door does.
#pragma once

#include <string_view>

#include "door/door_run.h"
#include "door/phone_number.h"
#include "platform/platform.h"
#include "verify/screening.h"

namespace tolvane {

struct DoorDriver {
  // `command_line` is the program's arguments joined with single blanks; the
  // configuration path is that text with its leading blanks removed. Gives the
  // exit status.
  static int run(Platform& platform, std::string_view command_line);

  // Loads the configuration at the (mapped) path of `command_line`, checks the
  // values the commit will write and the dialer's wait (lines 11, 12 and 22:
  // "Illegal function call", see check_start_up_lines), reads the caller's
  // identity and opens the link: local-only for a local login, else the port of
  // lines 2 and 3.
  static DoorRun start_up(Platform& platform, std::string_view command_line);
  // Opens zelktext, the host user file and the activity log, reads the record
  // number, loads the door text lines and reads the caller's record.
  static void set_up_verification(DoorRun& run);
  // From a number that passed screening with `rule`: the callback, the password
  // check, the commit and the ending. Gives the exit status.
  static int call_back(DoorRun& run, const PhoneNumber& number, const DialRule& rule);
};

}  // namespace tolvane
