// The driver: start-up, the stages in their fixed order, the farewells and the
// common exit, and the one place where fatal errors and signals end the run.
#include "driver/door_driver.h"

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/door_text.h"
#include "door/front_screens.h"
#include "verify/password_check.h"
#include "verify/phone_entry.h"
#include "verify/screening.h"

namespace tolvane {
namespace {

constexpr double kExitPause = 2;

// The number value of a configuration line, rounded to 16 bits; nothing when it
// does not fit.
std::optional<std::int16_t> config_number(const DoorConfig& config, int n) {
  return round_to_int16(number_from_text(config.line(n)));
}

// Lines 11 and 12 are written into the host's files at the commit. A value that
// cannot be stored there ends the run at start-up, for every caller, so that no
// caller goes through a whole callback that cannot be committed.
void check_commit_values(const DoorConfig& config) {
  const auto level = config_number(config, 11);
  if (!level || *level < 0 || *level > 255) {
    fail(error_text::kIllegalFunctionCall, config.path() + " line 11");
  }
  if (!config_number(config, 12)) {
    fail(error_text::kIllegalFunctionCall, config.path() + " line 12");
  }
}

std::string strip_leading_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

// Number entry, screening, the callback and the password check.
int verify_number(DoorRun& run) {
  const std::optional<PhoneNumber> number = enter_phone_number(run);
  if (!number)
    return DoorDriver::common_exit(run);
  const ScreeningResult screening = ScreeningLists::screen(run, *number);
  switch (screening.verdict) {
    case ScreeningVerdict::kBlocked:
    case ScreeningVerdict::kNoDialWindow:
      return DoorDriver::refused_number_farewell(run);
    case ScreeningVerdict::kAlreadyVerified:
      return DoorDriver::common_exit(run);
    case ScreeningVerdict::kAllowed:
      break;
  }
  return run_callback(run, *number, screening.rule);
}

// Verification set-up and the new-user gate; then the verification itself.
int verify_caller(DoorRun& run) {
  console_blank_line(run.platform);
  run.link.send(crlf);
  ByteReader zelktext(open_for_reading(run.config.door_file("zelktext")));
  run.users = HostUserFile::open(run.config.path_line(8));
  run.log = ActivityLog::open(run.platform, run.config.path_line(9));
  run.record_number = DoorInfoFile::read_record_number(run.config.path_line(4));
  DoorText::load(run.store, zelktext);
  run.record = run.users->read_record(run.record_number);
  if (!new_user_gate(run.record, run.config.line(10))) {
    run.log_entry(log_entry::not_new_user(run.now()));
    return DoorDriver::not_new_user_farewell(run);
  }
  return verify_number(run);
}

int run_door(Platform& platform, std::string_view command_line) {
  platform.console_clear();
  const std::string config_path = map_path(strip_leading_blanks(command_line));
  DoorConfig config = DoorConfig::load(config_path);
  check_commit_values(config);
  DoorRun run(platform, std::move(config), directory_of(config_path));
  run.input.mask_echo = false;
  run.identity = DoorInfoFile::read_identity(run.config.path_line(4));
  run.port_number = config_number(run.config, 2);
  run.port_speed =
      run.config.line(3) == "N" ? std::optional<std::int16_t>(0) : config_number(run.config, 3);
  if (run.identity.local_login()) {
    run.link.open(0, 0, 0, 0);
  } else {
    run.open_link();
  }
  FrontScreens::show_welcome(run);
  if (FrontScreens::ask_continue(run) == MenuOutcome::kEndRun)
    return DoorDriver::common_exit(run);
  return verify_caller(run);
}

}  // namespace

int DoorDriver::run(Platform& platform, std::string_view command_line) {
  try {
    return run_door(platform, command_line);
  } catch (const FatalError& error) {
    // Nothing more is logged or sent to the caller; the console gets one line and
    // the terminal is given back. The serial device is closed with the process,
    // as it stands (hang-up-on-close is off, so DTR is not dropped).
    console_line(platform, error.console_line());
    platform.console_restore();
    return 1;
  } catch (const SignalEnd& signal) {
    platform.console_restore();
    return 128 + signal.signal_number;
  }
}

int DoorDriver::common_exit(DoorRun& run) {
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

int DoorDriver::not_new_user_farewell(DoorRun& run) {
  wait_seconds(run.platform, kExitPause);
  run.show_line_caller_open("Sorry, this door is for verifying new users only. ");
  console_blank_line(run.platform);
  run.link.send(crlf);
  return common_exit(run);
}

int DoorDriver::refused_number_farewell(DoorRun& run) {
  run.show_line_caller_open("Sorry, but the number you entered cannot be verified at this time.");
  return common_exit(run);
}

}  // namespace tolvane
