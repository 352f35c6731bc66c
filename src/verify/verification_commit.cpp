// The commit of a verification: three writes under held signals, then the
// success texts and entry.
#include "verify/verification_commit.h"

#include <algorithm>

#include "caller_io/caller_link.h"
#include "common/date_time.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/signal_hold.h"
#include "common/text.h"
#include "door/activity_log.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "platform/console.h"

namespace tolvane {
namespace {

constexpr std::string_view kLocalSuccess = "You are now verified! Enjoy the system...";

}  // namespace

std::string verified_numbers_line(const PhoneNumber& number, std::string_view user_name,
                                  const WallClock& now) {
  std::string name = replace_end_of_file_marks(trim_right(user_name));
  // A quote inside the field would end it early and shift every later record
  // of the list by one field.
  std::replace(name.begin(), name.end(), '"', '\'');
  std::string line;
  line.append("\"").append(number.formatted()).append("\",\"");
  line.append(name).append("\",\"").append(date_text(now)).append("\"");
  line.append(crlf);
  return line;
}

namespace {

// The caller's record as the host has it now, under the record lock, so that
// the commit changes only its level and comment: the host may have changed
// other fields during the run, or replaced the file. Gives false when the
// caller is no longer at the new-user level (the `not-new-user` entry written).
bool take_current_record(DoorRun& run) {
  HostUserFile& users = *run.users;
  users.follow_replacement();
  users.lock_record(run.platform, run.record_number);
  const std::optional<UserRecord> now = users.read_existing_record(run.record_number);
  // Another record in the caller's place is not the caller's to raise.
  if (!now || now->user_name() != run.record.user_name()) {
    fail(error_text::kPathFileAccess, users.path());
  }
  if (!new_user_gate(*now, run.config.new_user_level())) {
    run.log_entry(log_entry::not_new_user(run.now()));
    return false;
  }
  run.record = *now;
  return true;
}

}  // namespace

Ending VerificationCommit::run(DoorRun& run, const PhoneNumber& number) {
  // Every path is settled before the first write, so that nothing between the
  // writes can fail but the writes themselves.
  const std::string verified_list = run.config.door_file("zelkver");
  const std::string door_info = run.config.door_info_path();
  if (!take_current_record(run)) {
    return Ending::kNotNewUser;
  }

  // The caller gets a blank line only.
  run.show_both("Updating user record.  ", "", {.before = 1}, {.before = 1});

  // A failed write ends the run with its own error, which a signal that came
  // meanwhile does not replace; otherwise the signal ends it once the commit is
  // complete.
  SignalHold hold(run.platform);
  {
    const File list = open_for_appending(verified_list);
    append_record(run.platform, list,
                  verified_numbers_line(number, run.record.user_name(), run.now()),
                  write_point::kVerifiedList, true);
  }
  run.platform.console().show_line("Upgrading User File Security Level");
  run.record.set_security_level(run.verified_level);
  run.record.set_comment(number.formatted() + std::string(kCommentTag));
  run.users->write_record(run.record_number, run.record);
  run.users->close();
  DoorInfoFile::write_commit_value(door_info, run.config.door_info_value());
  hold.release();

  // A caller whose carrier fell meanwhile gets nothing more; the console still
  // shows the success, and the entry is written.
  (void)run.link.carrier_lost();
  run.platform.console().show_line(run.config.door_info_value());
  if (number.long_distance == "Y") {
    const std::string& text = run.text(DoorTextLine::kLongDistanceVerified);
    run.show_both(text);
    run.log_entry(log_entry::verified_long_distance(run.now()));
    return Ending::kLongDistanceHangUp;
  }
  run.show_both(kLocalSuccess, {.after = 1}, {});
  run.log_entry(log_entry::verified_local(run.now()));
  return Ending::kCommonExit;
}

}  // namespace tolvane
