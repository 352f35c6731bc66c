// The activity log and the exact texts of its entries.
#include "door/activity_log.h"

#include "common/date_time.h"
#include "common/text.h"
#include "door/phone_number.h"

namespace tolvane {

// Each call appends kHeader before the log is handed back, so a file opened twice holds two header
// lines, each ahead of the entries written after that open.
ActivityLog ActivityLog::open(Platform& platform, const std::string& path) {
  ActivityLog log(platform, open_for_appending(path));
  log.write_line(kHeader);
  return log;
}

// Name and event go out as one record in a single append_record call, so the two lines are not
// split over separate appends. Only the name has its end-of-file marks replaced; the event line
// goes in unchanged.
void ActivityLog::write_entry(std::string_view user_name, std::string_view event_line) {
  std::string record;
  // The 4 is two CR LF pairs: a 5-byte name and a 20-byte event make 29 bytes.
  record.reserve(user_name.size() + event_line.size() + 4);
  record.append(replace_end_of_file_marks(user_name)).append(crlf).append(event_line).append(crlf);
  append_record(*platform_, file_, record, write_point::kLog);
}

// Adds the line end itself, so the text comes without one. Code 26 is not replaced here.
void ActivityLog::write_line(std::string_view text) {
  std::string record(text);
  record.append(crlf);
  append_record(*platform_, file_, record, write_point::kLog);
}

namespace log_entry {
namespace {

// "mm-dd-yyyy hh:mm:ss"
std::string stamp(const WallClock& now) {
  // Both halves come from the same clock value, so an entry made around midnight cannot pair one
  // day's date with the next day's time.
  return date_text(now) + " " + time_text(now);
}

// Area code 212, exchange 555 and line number 0123 give "212 555 0123".
std::string spaced_parts(const PhoneNumber& number) {
  return number.area_code + " " + number.exchange + " " + number.line_number;
}

}  // namespace

std::string not_new_user(const WallClock& now) {
  return stamp(now) + " Not at new user level";
}

std::string aborted(const WallClock& now, const PhoneNumber& number) {
  return stamp(now) + " " + spaced_parts(number) + " " + number.long_distance + " Aborted";
}

std::string blocked_number(const WallClock& now, const PhoneNumber& number) {
  return stamp(now) + " " + number.formatted() + " " + number.long_distance +
         " Found ZELKNAL match. Not dialed.";
}

std::string no_dial_window(const WallClock& now, const PhoneNumber& number) {
  return number.formatted() + " " + number.formatted() + " " + stamp(now) +
         " Illegal dial time. Not dialed";
}

std::string already_verified(const WallClock& now, const PhoneNumber& number) {
  return stamp(now) + " " + spaced_parts(number) + " Number already verified";
}

std::string dial_start(const WallClock& now, std::string_view shown_number) {
  return stamp(now) + " " + std::string(shown_number);
}

// The word leads and only the time follows, without a date: "BUSY" at 14:05:09 gives "BUSY
// 14:05:09".
std::string dial_result(const WallClock& now, std::string_view word) {
  return std::string(word) + " " + time_text(now);
}

std::string dial_connect() {
  return "CONNECT";
}

std::string no_answer(const WallClock& now, const PhoneNumber& number) {
  return stamp(now) + " No answer/busy/voice at " + spaced_parts(number);
}

// The text ends after the colon and blank; what was typed is not passed in, so it cannot reach the
// log.
std::string wrong_password(const WallClock& now) {
  return stamp(now) + " Incorrect Password: ";
}

std::string password_fail(const WallClock& now) {
  return stamp(now) + " Password Fail - Access Denied";
}

std::string verified_long_distance(const WallClock& now) {
  return "Successful verify on " + stamp(now) + " Long distance call disconnected";
}

// "Verify" has a capital here and a small v in the long-distance entry, so a case-sensitive search
// needs both spellings.
std::string verified_local(const WallClock& now) {
  return "Successful Verify on " + stamp(now) + " Local call returned to PCBoard";
}

std::string commit_incomplete(const WallClock& now, std::string_view what) {
  return stamp(now) + " Commit incomplete: " + std::string(what);
}

// The template is file content of any length, so it is quoted with a limit: 100 characters become
// the first 80 plus the 9 of kCutMark.
std::string dial_template_unusable(const WallClock& now, std::string_view dial_template) {
  return stamp(now) + " Dial template unusable: " + quoted_file_text(dial_template);
}

std::string lost_carrier(const WallClock& now) {
  return stamp(now) + " Loss of carrier";
}

std::string modem_did_not_hang_up(const WallClock& now) {
  return stamp(now) + " Modem did not hang up";
}

}  // namespace log_entry
}  // namespace tolvane
