// The door's screening stage: the screening core run on the door directory's
// lists at the door's clock, with what the door does on each refusal.
//
// The core (verify/screening.h) only reads and judges; this stage is where a
// refusal becomes a log entry, and an already verified number door text line 17,
// before the verdict goes back to the driver.
#pragma once

#include "door/phone_number.h"
#include "verify/screening.h"

namespace tolvane {

struct DoorRun;

struct ScreeningLists {
  // Runs the core on the door directory's lists at the door's clock. For each
  // refusal it writes the log entry before returning, and for already verified
  // shows door text line 17 first (console: the line and a blank line; caller:
  // the line and crlf).
  static ScreeningResult screen(DoorRun& run, const PhoneNumber& number);
};

}  // namespace tolvane
