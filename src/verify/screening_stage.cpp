// The screening stage: the core's verdict, and the log entry and door text that
// go with each refusal.
#include "verify/screening_stage.h"

#include "common/date_time.h"
#include "door/activity_log.h"
#include "door/door_run.h"
#include "door/door_text.h"

namespace tolvane {

// Runs the core on the run's own clock, asked again for each window read, so a long screening can
// see the minute change. Each refusal leaves one log entry, and the caller must check the returned
// verdict before using the rule.
ScreeningResult ScreeningLists::screen(DoorRun& run, const PhoneNumber& number) {
  Platform& platform = run.platform;
  ScreeningResult result =
      screen_against_lists(ScreeningPaths::in_door_directory(run.config.door_directory()), number,
                           platform, [&run] { return time_hh_mm(run.now()); });
  switch (result.verdict) {
    case ScreeningVerdict::kBlocked:
      run.log_entry(log_entry::blocked_number(run.now(), number));
      break;
    case ScreeningVerdict::kNoDialWindow:
      run.log_entry(log_entry::no_dial_window(run.now(), number));
      break;
    case ScreeningVerdict::kAlreadyVerified:
      // The only refusal that shows door text here; the other two are just logged.
      run.show_both(run.text(DoorTextLine::kAlreadyVerified), {.after = 1}, {});
      run.log_entry(log_entry::already_verified(run.now(), number));
      break;
    case ScreeningVerdict::kAllowed:
      break;
  }
  return result;
}

}  // namespace tolvane
