// The commit of a verification: its files opened first, then three writes and
// the success entry under held signals, then the success texts.
#include "verify/verification_commit.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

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

// Whether the verified-numbers list opened before the commit is no longer the
// file its path names: removed, or renamed over since (here or on another host).
bool list_replaced(const File& list) {
  struct stat now {};
  return ::stat(list.path().c_str(), &now) != 0 || list.replaced_at(list.path());
}

// The list now at the path, opened (created) in place of one no longer there,
// so that the line never goes into a file that is no longer the list.
File current_list(File list) {
  if (!list_replaced(list)) {
    return list;
  }
  const std::string path = list.path();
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

// How long the commit goes on following files that another host keeps
// replacing, or that its file server reports stale, before it gives up.
constexpr MonoTime kConfirmWait = 2 * kNanosPerSecond;
constexpr MonoTime kConfirmRetry = 100'000'000;  // 100 ms

// Immediately before the commit's first write, each of its files is confirmed
// to be the one at its path by asking the file system itself: on a network
// file system the client's cache may still show a file that another host has
// renamed a new one over, and the write would then fail half-way through the
// commit. A file replaced is followed (opened, and for the user file locked,
// read and checked again), then all are confirmed again. A file the server
// reports stale meanwhile, or one found replaced again as soon as it was
// followed, is retried for up to 2 seconds; after that the run ends with
// nothing written, naming it. With `take_record`, the caller's record is taken
// (take_current_record) on the first pass whatever the check finds; without
// `list` and `door_info`, only the user file is confirmed. Gives false when the
// caller's record is no longer at the new-user level.
bool confirm_files(DoorRun& run, bool take_record, File* list, DoorInfoCommit* door_info) {
  const MonoTime deadline = run.platform.monotonic_now() + kConfirmWait;
  bool followed_before = false;
  for (;;) {
    std::string stale = run.users->path();
    try {
      std::string followed;  // the first file followed in this pass
      if (take_record || run.users->replaced()) {
        if (!take_current_record(run)) {
          return false;
        }
        if (!take_record) {
          followed = run.users->path();
        }
        take_record = false;
      }
      if (list != nullptr) {
        stale = list->path();
        if (list_replaced(*list)) {
          *list = current_list(std::move(*list));
          followed = followed.empty() ? list->path() : followed;
        }
      }
      if (door_info != nullptr) {
        stale = door_info->path();
        if (door_info->replaced()) {
          door_info->follow_replacement();
          followed = followed.empty() ? door_info->path() : followed;
        }
      }
      if (followed.empty()) {
        return true;
      }
      if (!followed_before) {
        followed_before = true;
        continue;  // what was followed is confirmed in its turn
      }
      // Replaced again at once: another host keeps replacing it, or its server
      // answers stale for every new open of it; waited for as a stale answer.
      stale = followed;
    } catch (const StaleFileError&) {
    }
    const MonoTime now = run.platform.monotonic_now();
    if (now >= deadline) {
      fail(error_text::kReplacedInCommit, stale);
    }
    run.platform.wait_until(std::min(now + kConfirmRetry, deadline), {});
  }
}

// The commit's writes, in their order, as a partial commit names them.
constexpr std::string_view kStepNames[] = {"the verified-numbers line", "the user record",
                                           "the door-information value", "the success entry"};

// A write after the commit's first failed: the console, and the log unless the
// log is what failed, say which write failed and which were made before it;
// then the write's own error ends the run.
[[noreturn]] void report_partial_commit(DoorRun& run, const FatalError& error, std::size_t step) {
  std::string what = std::string(kStepNames[step]) + " failed (" + error.subject() + "); written: ";
  for (std::size_t i = 0; i < step; ++i) {
    what += (i > 0 ? ", " : "") + std::string(kStepNames[i]);
  }
  run.platform.console().show_line("The commit is incomplete: " + what);
  if (step + 1 < std::size(kStepNames)) {
    try {
      run.log_entry(log_entry::commit_incomplete(run.now(), what));
    } catch (const FatalError&) {
      // The log's own failure would hide the write's; the console has both parts.
    }
  }
  throw error;
}

}  // namespace

Ending VerificationCommit::run(DoorRun& run, const PhoneNumber& number) {
  // Every file of the commit is opened, and checked as its write will check it,
  // before the first write, so that a file that is missing, refused or replaced
  // ends the run with nothing committed, and nothing between the writes can
  // fail but the writes themselves. The verified-numbers list is created when
  // it does not exist.
  const bool long_distance = number.long_distance == "Y";
  if (!confirm_files(run, true, nullptr, nullptr)) {
    return Ending::kNotNewUser;
  }
  File list = open_for_appending(run.config.door_file("zelkver"));
  DoorInfoCommit door_info =
      DoorInfoCommit::open(run.config.door_info_path(), run.config.door_info_value());

  // The caller gets a blank line only.
  run.show_both("Updating user record.  ", "", {.before = 1}, {.before = 1});
  if (!confirm_files(run, false, &list, &door_info)) {
    return Ending::kNotNewUser;
  }

  // The three writes and the success entry, under one hold: a complete commit
  // always has its entry. Nothing inside it waits on the caller's line. A failed
  // write ends the run with its own error, which a signal that came meanwhile
  // does not replace; otherwise the signal ends it once the commit is complete.
  // From here on every write goes through the descriptors held: a file replaced
  // now is no longer followed, and a write that fails after the first names
  // what of the commit was written.
  SignalHold hold(run.platform);
  const std::string line = verified_numbers_line(number, run.record.user_name(), run.now());
  append_record(run.platform, list, line, write_point::kVerifiedList);
  std::size_t step = 1;
  try {
    run.platform.console().show_line("Upgrading User File Security Level");
    run.record.set_security_level(run.verified_level);
    run.record.set_comment(number.formatted() + std::string(kCommentTag));
    run.users->write_record(run.record_number, run.record);
    run.users->close();
    step = 2;
    door_info.write();
    step = 3;
    run.log_entry(long_distance ? log_entry::verified_long_distance(run.now())
                                : log_entry::verified_local(run.now()));
  } catch (const FatalError& error) {
    report_partial_commit(run, error, step);
  }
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
