// The commit of a verification, once the right password has been typed.
//
// The commit first opens the verified-numbers list, the caller's user record
// (under its record lock, checked to be still the caller's) and the
// door-information file; a failure there ends the run with nothing committed.
// Right after "Updating user record." a file renamed over the path of the list
// or of the door-information file since is followed, once. It then writes,
// through the descriptors so held, in this order, the verified-numbers line, the user record and
// the door-information value, each flushed to stable storage before the next is
// begun, and the success entry, with the terminating signals held from the
// first write to the entry. Only then are the success texts shown and sent. A
// failed write is fatal, naming the file; the steps already done stay done.
#pragma once

#include <string>
#include <string_view>

#include "door/door_run.h"
#include "door/ending.h"
#include "door/phone_number.h"
#include "platform/platform.h"

namespace tolvane {

// The tag written behind the number in the user record's comment.
inline constexpr std::string_view kCommentTag = " (REZOR10)";

struct VerificationCommit {
  // The verified-numbers line, the user record (at the run's verified level),
  // the door-information value and the success entry, then the success texts. Gives the
  // long-distance hang-up for a long-distance number, else the common exit.
  static Ending run(DoorRun& run, const PhoneNumber& number);
};

// The line appended to the verified-numbers list, CR LF included:
// "AAA-PPP-SSSS","<name, trailing blanks removed>","mm-dd-yyyy". The list has no
// escape for a double quote, so one in the name is written as an apostrophe.
std::string verified_numbers_line(const PhoneNumber& number, std::string_view user_name,
                                  const WallClock& now);

}  // namespace tolvane
