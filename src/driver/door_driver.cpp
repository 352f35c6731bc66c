// The driver: start-up, the stages in their fixed order and the endings, and
// the one place where fatal errors and signals end the run.
#include "driver/door_driver.h"

#include <optional>
#include <string>

#include "caller_io/caller_link.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text.h"
#include "door/activity_log.h"
#include "door/front_screens.h"
#include "driver/callback_loop.h"
#include "driver/endings.h"
#include "platform/console.h"
#include "verify/phone_entry.h"
#include "verify/screening_stage.h"

namespace tolvane {
namespace {

// The number value of a configuration line, rounded to 16 bits; nothing when it
// does not fit.
std::optional<std::int16_t> config_number(const std::string& text) {
  return round_to_int16(number_from_text(text));
}

// The configuration named on the command line. A missing file whose name
// begins with '-' was most likely meant as an option by a person at the shell:
// the error says where the door's options are.
DoorConfig load_configuration(const std::string& config_path, Platform& platform) {
  try {
    return DoorConfig::load(config_path, SignalCheck(platform));
  } catch (const FatalError& error) {
    if (error.text() != error_text::kFileNotFound || config_path.empty() ||
        config_path.front() != '-')
      throw;
    throw FatalError(error.text(), error.subject() + " (see tolvane --help)");
  }
}

// Number entry and screening; then the callback.
int verify_number(DoorRun& run) {
  const std::optional<PhoneNumber> number = enter_phone_number(run);
  if (!number)
    return end_run(run, Ending::kCommonExit);
  const ScreeningResult screening = ScreeningLists::screen(run, *number);
  switch (screening.verdict) {
    case ScreeningVerdict::kBlocked:
    case ScreeningVerdict::kNoDialWindow:
      return end_run(run, Ending::kRefusedNumber);
    case ScreeningVerdict::kAlreadyVerified:
      return end_run(run, Ending::kCommonExit);
    case ScreeningVerdict::kAllowed:
      break;
  }
  return DoorDriver::call_back(run, *number, screening.rule);
}

// Verification set-up and the new-user gate; then the verification itself.
int verify_caller(DoorRun& run) {
  run.show_both("");
  DoorDriver::set_up_verification(run);
  if (!new_user_gate(run.record, run.config.new_user_level())) {
    run.log_entry(log_entry::not_new_user(run.now()));
    return end_run(run, Ending::kNotNewUser);
  }
  return verify_number(run);
}

int run_door(Platform& platform, std::string_view command_line) {
  platform.console().clear();
  DoorRun run = DoorDriver::start_up(platform, command_line);
  try {
    FrontScreens::show_welcome(run);
    if (FrontScreens::ask_continue(run) == MenuOutcome::kEndRun)
      return end_run(run, Ending::kCommonExit);
    return verify_caller(run);
  } catch (const CarrierLost&) {
    return end_run(run, Ending::kLostCarrier);
  }
}

}  // namespace

DoorRun DoorDriver::start_up(Platform& platform, std::string_view command_line) {
  const std::string config_path = map_path(trim_left(command_line));
  DoorConfig config = load_configuration(config_path, platform);
  // Lines 11 and 12 are written into the host's files at the commit, and line 22
  // is the dialer's wait: a value that cannot be used ends the run here, for
  // every caller, before anything is sent, so that no caller goes through a
  // callback that cannot be made or committed.
  const std::uint8_t verified_level = check_start_up_lines(config);
  DoorRun run(platform, std::move(config), directory_of(config_path));
  run.verified_level = verified_level;
  run.identity = DoorInfoFile::read_identity(run.config.door_info_path());
  run.port_number = config_number(run.config.port_number());
  run.port_speed = run.config.port_speed() == "N" ? std::optional<std::int16_t>(0)
                                                  : config_number(run.config.port_speed());
  if (run.identity.local_login()) {
    run.link.open_local_only();
  } else {
    run.open_link();
    // The caller is on the line from the start.
    run.link.watch_carrier();
  }
  return run;
}

void DoorDriver::set_up_verification(DoorRun& run) {
  ByteReader zelktext(open_for_reading(run.config.door_file("zelktext")),
                      SignalCheck(run.platform));
  run.users = HostUserFile::open(run.config.user_file_path());
  run.log = ActivityLog::open(run.platform, run.config.log_path());
  run.record_number = DoorInfoFile::read_record_number(run.config.door_info_path());
  run.store.load(zelktext);
  run.record = run.users->read_record(run.record_number, &run.record_place);
}

int DoorDriver::call_back(DoorRun& run, const PhoneNumber& number, const DialRule& rule) {
  try {
    return end_run(run, run_callback_loop(run, number, rule));
  } catch (const CarrierLost&) {
    return end_run(run, Ending::kLostCarrier);
  }
}

int DoorDriver::run(Platform& platform, std::string_view command_line) {
  try {
    return run_door(platform, command_line);
  } catch (const FatalError& error) {
    // Nothing more is logged or sent to the caller; the console gets one line and
    // the terminal is given back. The serial device is closed with the process,
    // as it stands (hang-up-on-close is off, so DTR is not dropped). The line
    // names a path, or a value of the sysop's files, harmlessly.
    platform.console().show_path(error.console_line());
    platform.console().line_end();
    platform.console().restore();
    return 1;
  } catch (const SignalEnd& signal) {
    platform.console().restore();
    return 128 + signal.signal_number;
  }
}

}  // namespace tolvane
