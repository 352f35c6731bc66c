// The door's entry and its one flow of control: start-up, the stages in their
// fixed order, the two farewells and the common exit.
//
// No stage ends the program. Each returns an outcome to the driver; the common
// exit returns the exit status (0) to `main`. A FatalError anywhere ends the run
// with one console line and status 1; a terminating signal with 128 plus its
// number. Both give the terminal and the port back first.
#pragma once

#include <string_view>

#include "door/door_run.h"
#include "platform/platform.h"

namespace tolvane {

struct DoorDriver {
  // `command_line` is the program's arguments joined with single blanks; the
  // configuration path is that text with its leading blanks removed.
  static int run(Platform& platform, std::string_view command_line);
  // 2 s, blank line / crlf, 2 s, "Returning to PCBoard.", close everything.
  // Returns the exit status, 0.
  static int common_exit(DoorRun& run);
  // 2 s, "Sorry, this door is for verifying new users only. ", blank line / crlf,
  // then the common exit.
  static int not_new_user_farewell(DoorRun& run);
  // "Sorry, but the number you entered cannot be verified at this time.", then
  // the common exit.
  static int refused_number_farewell(DoorRun& run);
};

}  // namespace tolvane
