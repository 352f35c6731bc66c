// The callback and the password check, in turn: the dialer's first cycle, then
// the password prompt; an empty answer starts another cycle (at most two a run),
// and the right password the commit.
#pragma once

#include "door/door_run.h"
#include "door/ending.h"
#include "door/phone_number.h"
#include "verify/screening.h"

namespace tolvane {

// Runs the callback for a number that passed screening with `rule`; gives the
// ending the run takes.
Ending run_callback_loop(DoorRun& run, const PhoneNumber& number, const DialRule& rule);

}  // namespace tolvane
