// After the callback: the greeting, the password prompt with dotted echo, and on
// success the commit of the verification.
//
// The commit writes, in this order, the verified-numbers line, the caller's user
// record and the door-information value, each flushed to stable storage before
// the next is begun, with the terminating signals held from the first write to
// the last. Only then are the success texts shown and the success entry logged.
// A failed write is fatal, naming the file; the steps already done stay done.
#pragma once

#include <string>
#include <string_view>

#include "door/door_run.h"
#include "platform/platform.h"
#include "verify/dialer.h"
#include "door/phone_number.h"
#include "verify/screening.h"

namespace tolvane {

// The tag written behind the number in the user record's comment.
inline constexpr std::string_view kCommentTag = " (REZOR10)";

// The callback and everything after it, for a number that passed screening:
// the first dialer cycle, then the password check, or the ending the dialer's
// outcome asks for (kEnd: the common exit; kRefused: the refused-number
// farewell). Gives the exit status.
int run_callback(DoorRun& run, const PhoneNumber& number, const DialRule& rule);

struct PasswordCheck {
  // Runs until the run ends; gives the exit status of the common exit. An empty
  // answer starts another dialer cycle. Non-empty answers are counted over the
  // whole run: the first two are compared (upper-cased) with the caller's
  // password, a third leads to the failure steps unread. The typed answer is
  // never logged or shown and is wiped after the comparison.
  static int run(DoorRun& run, Dialer& dialer, const PhoneNumber& number);
};

struct VerificationCommit {
  // The verified-numbers line, the user record, the door-information value, the
  // success texts and entry, then the hang-up or the common exit. Signals are
  // held from the first write to the last; every file is on stable storage
  // before the success text is shown.
  static int run(DoorRun& run, const PhoneNumber& number);
};

// The line appended to the verified-numbers list, CR LF included:
// "AAA-PPP-SSSS","<name, trailing blanks removed>","mm-dd-yyyy". The list has no
// escape for a double quote, so one in the name is written as an apostrophe.
std::string verified_numbers_line(const PhoneNumber& number, std::string_view user_name,
                                  const WallClock& now);

// Waits 5 s, lowers DTR ("Dropping DTR", "Hanging up"), waits 15 s, then the
// common exit. A local login has no chosen port: the texts and waits only.
int long_distance_hang_up(DoorRun& run);

}  // namespace tolvane
