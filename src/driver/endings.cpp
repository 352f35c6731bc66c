// The farewells, the long-distance hang-up and the common exit.
#include "driver/endings.h"

#include "caller_io/caller_link.h"
#include "common/text.h"
#include "door/activity_log.h"
#include "platform/console.h"

namespace tolvane {
namespace {

constexpr double kExitPauseSeconds = 2;
constexpr double kBeforeDropSeconds = 5;
constexpr double kAfterDropSeconds = 15;

// 2 s, "Sorry, this door is for verifying new users only. ", blank line / crlf.
void not_new_user_farewell(DoorRun& run) {
  run.link.wait_seconds(kExitPauseSeconds);
  run.show_both("Sorry, this door is for verifying new users only. ", {.after = 1}, {});
}

void refused_number_farewell(DoorRun& run) {
  run.show_both("Sorry, but the number you entered cannot be verified at this time.", {},
                {.ended = false});
}

// Waits 5 s, lowers DTR ("Dropping DTR", "Hanging up"), waits 15 s. A local
// login has no chosen port: the texts and waits only.
void long_distance_hang_up(DoorRun& run) {
  run.link.wait_seconds(kBeforeDropSeconds);
  run.platform.console().show_line("Dropping DTR");
  run.link.drop_dtr();
  run.platform.console().show_line("Hanging up");
  run.link.wait_seconds(kAfterDropSeconds);
}

// The caller has gone: nothing more is sent, the queued output is thrown away
// and the link closed at once, DTR left raised for the host.
int lost_carrier(DoorRun& run) {
  run.platform.console().clear();
  run.platform.console().show_line("Loss of Carrier has been detected.");
  if (run.log) {
    run.log_entry(log_entry::lost_carrier(run.now()));
    run.log->close();
  }
  if (run.users)
    run.users->close();
  run.link.abandon();
  run.platform.console().restore();
  return 0;
}

// The callback's hang-up left the modem's call up: nothing was dialled. The
// sysop learns the settings that let the modem show the end of a call.
void modem_did_not_hang_up(DoorRun& run) {
  run.platform.console().show_line(
      "Modem did not hang up: carrier is still high after DTR was lowered (set the modem to &D2 "
      "and &C1).");
  run.log_entry(log_entry::modem_did_not_hang_up(run.now()));
}

}  // namespace

int end_run(DoorRun& run, Ending ending) {
  switch (ending) {
    case Ending::kCommonExit:
      break;
    case Ending::kRefusedNumber:
      refused_number_farewell(run);
      break;
    case Ending::kNotNewUser:
      not_new_user_farewell(run);
      break;
    case Ending::kLongDistanceHangUp:
      long_distance_hang_up(run);
      break;
    case Ending::kLostCarrier:
      return lost_carrier(run);
    case Ending::kModemDidNotHangUp:
      modem_did_not_hang_up(run);
      break;
  }
  return common_exit(run);
}

int common_exit(DoorRun& run) {
  run.link.wait_seconds(kExitPauseSeconds);
  run.show_both("");
  run.link.wait_seconds(kExitPauseSeconds);
  run.show_both("Returning to PCBoard.", {}, {.ended = false});
  if (run.log)
    run.log->close();
  if (run.users)
    run.users->close();
  run.link.close();
  run.platform.console().restore();
  return 0;
}

}  // namespace tolvane
