// The commit of a verification: its files opened first, then three writes and
// the success entry under held signals, then the success texts.
#include "verify/verification_commit.h"

#include <sys/stat.h>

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

// The verified-numbers list as its path names it now: when the file opened
// before the commit was removed or renamed over since, the one now at the path
// is opened (created) instead, so that the line never goes into a file that is
// no longer the list.
File current_list(File list) {
  const std::string path = list.path();
  struct stat now {};
  if (::stat(path.c_str(), &now) == 0 && !list.replaced_at(path)) {
    return list;
  }
  list.close();
  return open_for_appending(path);
}

// The caller's record as the host has it now, under the record lock, so that
// the commit changes only its level and comment: the host may have changed
// other fields during the run, or replaced the file. A record that lay wholly
// inside the file at the set-up must still do so; one that lay wholly or partly
// beyond its end may now lie anywhere, its missing bytes read as zeros. Either
// way the name read again must be the one read at the set-up, or the place is
// no longer the caller's: "Path/File access error". Gives false when the caller
// is no longer at the new-user level (the `not-new-user` entry written).
bool take_current_record(DoorRun& run) {
  HostUserFile& users = *run.users;
  users.follow_replacement();
  users.lock_record(run.platform, run.record_number);
  RecordPlace place = RecordPlace::kInside;
  const UserRecord now = users.read_record(run.record_number, &place);
  const bool shape_kept =
      run.record_place == RecordPlace::kBeyondEnd || place == RecordPlace::kInside;
  if (!shape_kept || now.user_name() != run.record.user_name()) {
    fail(error_text::kPathFileAccess, users.path());
  }
  if (!new_user_gate(now, run.config.new_user_level())) {
    run.log_entry(log_entry::not_new_user(run.now()));
    return false;
  }
  run.record = now;
  return true;
}

}  // namespace

Ending VerificationCommit::run(DoorRun& run, const PhoneNumber& number) {
  // Every file of the commit is opened, and checked as its write will check it,
  // before the first write, so that a file that is missing, refused or replaced
  // ends the run with nothing committed, and nothing between the writes can
  // fail but the writes themselves. The verified-numbers list is created when
  // it does not exist.
  const bool long_distance = number.long_distance == "Y";
  if (!take_current_record(run)) {
    return Ending::kNotNewUser;
  }
  File list = open_for_appending(run.config.door_file("zelkver"));
  DoorInfoCommit door_info =
      DoorInfoCommit::open(run.config.door_info_path(), run.config.door_info_value());

  // The caller gets a blank line only.
  run.show_both("Updating user record.  ", "", {.before = 1}, {.before = 1});
  const std::string line = verified_numbers_line(number, run.record.user_name(), run.now());
  // A file the host or the sysop renamed over its path since the open is
  // followed here, once, before the first write; from here on every write goes
  // through the descriptors held, and nothing looks a path up again, so a file
  // removed or replaced during the writes no longer matters to this commit.
  list = current_list(std::move(list));
  door_info.follow_replacement();

  // The three writes and the success entry, under one hold: a complete commit
  // always has its entry. Nothing inside it waits on the caller's line. A failed
  // write ends the run with its own error, which a signal that came meanwhile
  // does not replace; otherwise the signal ends it once the commit is complete.
  SignalHold hold(run.platform);
  append_record(run.platform, list, line, write_point::kVerifiedList, true);
  run.platform.console().show_line("Upgrading User File Security Level");
  run.record.set_security_level(run.verified_level);
  run.record.set_comment(number.formatted() + std::string(kCommentTag));
  run.users->write_record(run.record_number, run.record);
  run.users->close();
  door_info.write();
  run.log_entry(long_distance ? log_entry::verified_long_distance(run.now())
                              : log_entry::verified_local(run.now()));
  hold.release();

  // A caller whose carrier fell meanwhile gets nothing more; the console still
  // shows the success.
  (void)run.link.carrier_lost();
  run.platform.console().show_path(run.config.door_info_value());
  run.platform.console().line_end();
  if (long_distance) {
    run.show_both(run.text(DoorTextLine::kLongDistanceVerified));
    return Ending::kLongDistanceHangUp;
  }
  run.show_both(kLocalSuccess, {.after = 1}, {});
  return Ending::kCommonExit;
}

}  // namespace tolvane
