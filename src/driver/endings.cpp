// The farewells, the long-distance hang-up and the common exit.
#include "driver/endings.h"

#include "caller_io/caller_link.h"
#include "caller_io/console_lines.h"
#include "common/text.h"

namespace tolvane {
namespace {

constexpr double kExitPause = 2;
constexpr double kBeforeDrop = 5;
constexpr double kAfterDrop = 15;

// 2 s, "Sorry, this door is for verifying new users only. ", blank line / crlf.
void not_new_user_farewell(DoorRun& run) {
  wait_seconds(run.platform, kExitPause);
  run.show_line_caller_open("Sorry, this door is for verifying new users only. ");
  console_blank_line(run.platform);
  run.link.send(crlf);
}

void refused_number_farewell(DoorRun& run) {
  run.show_line_caller_open("Sorry, but the number you entered cannot be verified at this time.");
}

// Waits 5 s, lowers DTR ("Dropping DTR", "Hanging up"), waits 15 s. A local
// login has no chosen port: the texts and waits only.
void long_distance_hang_up(DoorRun& run) {
  wait_seconds(run.platform, kBeforeDrop);
  console_line(run.platform, "Dropping DTR");
  run.link.drop_dtr();
  console_line(run.platform, "Hanging up");
  wait_seconds(run.platform, kAfterDrop);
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
  }
  return common_exit(run);
}

int common_exit(DoorRun& run) {
  wait_seconds(run.platform, kExitPause);
  console_blank_line(run.platform);
  run.link.send(crlf);
  wait_seconds(run.platform, kExitPause);
  run.show_line_caller_open("Returning to PCBoard.");
  if (run.log)
    run.log->close();
  if (run.users)
    run.users->close();
  run.link.close();
  run.platform.console_restore();
  return 0;
}

}  // namespace tolvane
