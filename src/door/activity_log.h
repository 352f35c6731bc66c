// The activity log: the door's plain-text record of what happened to each
// caller, shared by every node of the BBS.
//
// Every line ends with CR LF. Each entry is written in one write under an
// exclusive lock on the whole file, with the file opened for appending, so that
// nodes sharing the log never lose, tear or interleave entries. When one of the
// file's last 128 bytes is the end-of-file mark (26), the file is cut at the
// first such mark before the entry is appended. A failed write is fatal ("Disk
// full" and the like, naming the log).
#pragma once

#include <string>
#include <string_view>

#include "common/files.h"
#include "platform/platform.h"

namespace tolvane {

struct PhoneNumber;

class ActivityLog {
 public:
  static constexpr std::string_view kHeader =
      "*************************** Tolvane ***************************";
  // Opens (creating) the log at the mapped path of configuration line 9 and
  // writes the header line.
  static ActivityLog open(Platform& platform, const std::string& path);
  // The caller's 25-byte name line, then the event line, in one write. An
  // end-of-file mark (26) in the name is written as '?', so that it cannot end
  // the log inside the entry.
  void write_entry(std::string_view user_name, std::string_view event_line);
  // One line (dial-result, dial-connect).
  void write_line(std::string_view text);
  void close() { file_.close(); }
  const std::string& path() const { return file_.path(); }

 private:
  ActivityLog(Platform& platform, File file) : platform_(&platform), file_(std::move(file)) {}
  Platform* platform_;
  File file_;
};

// The event lines of the log's entries; the name line is written by
// ActivityLog::write_entry. Date and time are read from `now`.
namespace log_entry {
std::string not_new_user(const WallClock& now);
std::string aborted(const WallClock& now, const PhoneNumber& number);
std::string blocked_number(const WallClock& now, const PhoneNumber& number);
std::string no_dial_window(const WallClock& now, const PhoneNumber& number);
std::string already_verified(const WallClock& now, const PhoneNumber& number);
std::string dial_start(const WallClock& now, std::string_view shown_number);
std::string dial_result(const WallClock& now, std::string_view word);  // a whole line
std::string dial_connect();                                            // a whole line
std::string no_answer(const WallClock& now, const PhoneNumber& number);
std::string wrong_password(const WallClock& now);
std::string password_fail(const WallClock& now);
std::string verified_long_distance(const WallClock& now);
std::string verified_local(const WallClock& now);
// A commit that stopped at a failed write after its first: `what` says which
// write failed and which of the commit's writes were made before it.
std::string commit_incomplete(const WallClock& now, std::string_view what);
// The template quoted as quoted_file_text gives it (cut after 80 characters).
std::string dial_template_unusable(const WallClock& now, std::string_view dial_template);
std::string lost_carrier(const WallClock& now);
std::string modem_did_not_hang_up(const WallClock& now);
}  // namespace log_entry

}  // namespace tolvane
