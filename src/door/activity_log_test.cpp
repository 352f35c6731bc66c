// Every entry of the activity log, byte for byte as the door writes it: the
// header, the caller's name line as stored (blanks kept, an end-of-file mark
// made harmless), each event line with its zero-padded date and time, and the
// two dial lines that have no name line.
#include "door/activity_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/phone_number.h"
#include "sim/sim_platform.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test_support::TempDir;

// The header is spelled out here rather than taken from ActivityLog::kHeader, so a change to that
// constant fails these tests instead of passing unseen.
const std::string kHeaderLine =
    "*************************** Tolvane ***************************\r\n";
// Ten characters of name and fifteen blanks: the padding is part of the expected bytes, so a
// writer that trimmed the name would fail.
const std::string kNameLine = "JOHN SMITH               \r\n";  // 25 characters as stored

TEST(ActivityLogEntries, EachEntryIsWrittenExactly) {
  // Month, day, hour, minute and second are all single digits and differ from one another, so
  // missing zero padding or swapped fields show up: 3 and 5 must come out as "03-05", month first.
  const WallClock now{2024, 3, 5, 9, 7, 4, 0};
  const PhoneNumber local{"212", "555", "0123", "N"};
  const PhoneNumber long_distance{"415", "555", "9876", "Y"};
  const std::string name = "JOHN SMITH               ";
  // The action is a callable because entries reach the log in two ways: write_entry puts the name
  // line first, while the dial result and connect lines go through write_line alone.
  struct Case {
    const char* entry;
    std::function<void(ActivityLog&)> write;
    std::string bytes;  // what follows the header line
  };
  // Wraps an event line as an action that logs it under the common name. The inner lambda copies
  // both strings; a reference to `event` would dangle, since that parameter is gone once this call
  // returns.
  const auto entry = [&](std::string event) {
    return [name, event](ActivityLog& log) { log.write_entry(name, event); };
  };
  // The cut case gives 90 characters and expects 80 followed by "... (cut)". In the last case the
  // mark takes the place of the blank between the names, so the name keeps its 25 bytes; the hex
  // escape ends before the S, which is not a hex digit.
  const Case cases[] = {
      {"not-new-user", entry(log_entry::not_new_user(now)),
       kNameLine + "03-05-2024 09:07:04 Not at new user level\r\n"},
      {"aborted", entry(log_entry::aborted(now, local)),
       kNameLine + "03-05-2024 09:07:04 212 555 0123 N Aborted\r\n"},
      {"blocked-number", entry(log_entry::blocked_number(now, long_distance)),
       kNameLine + "03-05-2024 09:07:04 415-555-9876 Y Found ZELKNAL match. Not dialed.\r\n"},
      {"no-dial-window", entry(log_entry::no_dial_window(now, local)),
       kNameLine +
           "212-555-0123 212-555-0123 03-05-2024 09:07:04 Illegal dial time. Not dialed\r\n"},
      {"already-verified", entry(log_entry::already_verified(now, local)),
       kNameLine + "03-05-2024 09:07:04 212 555 0123 Number already verified\r\n"},
      {"dial-start", entry(log_entry::dial_start(now, "15559876")),
       kNameLine + "03-05-2024 09:07:04 15559876\r\n"},
      {"dial-result",
       [&](ActivityLog& log) { log.write_line(log_entry::dial_result(now, "NO DIAL TONE")); },
       "NO DIAL TONE 09:07:04\r\n"},
      {"dial-connect", [](ActivityLog& log) { log.write_line(log_entry::dial_connect()); },
       "CONNECT\r\n"},
      {"no-answer", entry(log_entry::no_answer(now, local)),
       kNameLine + "03-05-2024 09:07:04 No answer/busy/voice at 212 555 0123\r\n"},
      {"wrong-password", entry(log_entry::wrong_password(now)),
       kNameLine + "03-05-2024 09:07:04 Incorrect Password: \r\n"},
      {"password-fail", entry(log_entry::password_fail(now)),
       kNameLine + "03-05-2024 09:07:04 Password Fail - Access Denied\r\n"},
      {"verified-long-distance", entry(log_entry::verified_long_distance(now)),
       kNameLine + "Successful verify on 03-05-2024 09:07:04 Long distance call disconnected\r\n"},
      {"verified-local", entry(log_entry::verified_local(now)),
       kNameLine + "Successful Verify on 03-05-2024 09:07:04 Local call returned to PCBoard\r\n"},
      {"dial-template-unusable", entry(log_entry::dial_template_unusable(now, "ATDT%07")),
       kNameLine + "03-05-2024 09:07:04 Dial template unusable: ATDT%07\r\n"},
      {"dial-template-unusable, cut",
       entry(log_entry::dial_template_unusable(now, std::string(90, 'T'))),
       kNameLine + "03-05-2024 09:07:04 Dial template unusable: " + std::string(80, 'T') +
           "... (cut)\r\n"},
      {"lost-carrier", entry(log_entry::lost_carrier(now)),
       kNameLine + "03-05-2024 09:07:04 Loss of carrier\r\n"},
      {"modem-did-not-hang-up", entry(log_entry::modem_did_not_hang_up(now)),
       kNameLine + "03-05-2024 09:07:04 Modem did not hang up\r\n"},
      {"a name holding an end-of-file mark",
       [](ActivityLog& log) { log.write_entry("JOHN\x1aSMITH               ", "event"); },
       "JOHN?SMITH               \r\nevent\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, because opening appends: in a shared one, the second case
    // would find the first one's header and entry ahead of its own.
    const TempDir dir;
    // Declared before the log, and so destroyed after it, because the log keeps a pointer to the
    // platform.
    sim::SimPlatform platform;
    ActivityLog log = ActivityLog::open(platform, dir.at("tolvane.log"));
    c.write(log);
    log.close();
    // A mismatch is reported under the case's label and the loop goes on to the remaining cases.
    EXPECT_EQ(TempDir::read(dir.at("tolvane.log")), kHeaderLine + c.bytes) << c.entry;
  }
}

TEST(ActivityLogEntries, AnOpeningAppendsItsHeaderAfterWhatTheLogHolds) {
  const TempDir dir;
  // The earlier text holds no end-of-file mark, so nothing is cut and all nine bytes must survive
  // in front of the new header.
  const std::string path = dir.write("tolvane.log", "earlier\r\n");
  sim::SimPlatform platform;
  ActivityLog log = ActivityLog::open(platform, path);
  log.write_line(log_entry::dial_connect());
  log.close();
  EXPECT_EQ(TempDir::read(path), "earlier\r\n" + kHeaderLine + "CONNECT\r\n");
}

}  // namespace
}  // namespace tolvane
