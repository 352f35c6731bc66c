// After the callback: the greeting, the password prompt with dotted echo, and on
// success the commit of the verification.
#pragma once

#include "door/door_run.h"
#include "verify/dialer.h"
#include "verify/phone_number.h"

namespace tolvane {

struct PasswordCheck {
  // Runs until the run ends; gives the exit status of the common exit. An empty
  // answer starts another dialer cycle.
  static int run(DoorRun& run, Dialer& dialer, const PhoneNumber& number);
};

struct VerificationCommit {
  // The verified-numbers line, the user record, the door-information value, the
  // success texts and entry, then the hang-up or the common exit. Signals are
  // held from the first write to the last; every file is on stable storage
  // before the success text is shown.
  static int run(DoorRun& run, const PhoneNumber& number);
};

// Waits 5 s, lowers DTR ("Dropping DTR", "Hanging up"), waits 15 s, then the
// common exit.
int long_distance_hang_up(DoorRun& run);

}  // namespace tolvane
