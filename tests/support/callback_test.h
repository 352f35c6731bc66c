// Test support for the callback and the password check: a sample BBS, the
// simulated platform, and a run state set up by the driver's own start-up and
// verification set-up, as the driver leaves it after the new-user gate, so that
// a test can start the callback on it. Also the scripted modem's replies and the log's lines.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "door/door_run.h"
#include "door/phone_number.h"
#include "driver/door_driver.h"
#include "sim/sim_platform.h"
#include "support/sample_bbs.h"
#include "verify/screening.h"

namespace tolvane::test_support {

// The caller's name line as the user record holds it (25 bytes).
inline const std::string kName = "JOHN SMITH               ";
// The sample BBS's dial rule for 212-555-1234 gives this dial command.
inline const std::string kDialCommand = "atDT2125551234\r";

// The line time of `characters` at the sample BBS's 2400 bit/s, 10 bits each.
constexpr double line_seconds(std::size_t characters) {
  return static_cast<double>(characters) * 10 / 2400;
}
// The link hands output over in pieces of 8 characters at 2400 bit/s, each
// once the one before has had its line time: the dial command is whole at the
// modem (and its scripted reply begins to count) this long after it was sent.
inline constexpr double kDialCommandWhole = line_seconds(8);
// The common exit's last text, "Returning to PCBoard.", has had its line time
// and the two characters' allowance of the close this long after it was sent.
inline constexpr double kReturningLeaves = line_seconds(21 + 2);

class CallbackTest : public ::testing::Test {
 protected:
  CallbackTest() { sim.set_wall_clock({2024, 3, 5, 10, 0, 0, 0}); }

  // Sets the run up on the BBS as it stands now (adjust `bbs` first).
  DoorRun& start() {
    run.emplace(started(sim, bbs));
    return *run;
  }

  // A run on `platform` as the driver leaves it after the new-user gate: its
  // start-up and verification set-up on the sample BBS `board`.
  static DoorRun started(sim::SimPlatform& platform, const SampleBbs& board) {
    DoorRun r = DoorDriver::start_up(platform, board.config_path);
    DoorDriver::set_up_verification(r);
    return r;
  }

  // Scripts the caller of a whole run from the welcome pause to the confirmed
  // number 212-555-1234 with the given long-distance answer.
  void caller_asks_for_callback(const std::string& long_distance) {
    caller_answers(sim, "    Press any key to continue\r\n", "", 1.5);
    caller_answers(sim, "(A)bort and return to PCBoard ", "C");
    caller_answers(sim, "Area code: ", "212");
    caller_answers(sim, "Exchange: ", "555");
    caller_answers(sim, "Line number: ", "1234");
    caller_answers(sim, "Long distance (Y/N)? ", long_distance);
    caller_answers(sim, "(R)e-enter, (A)bort or (C)ontinue? ", "C");
  }

  // A local login: the door-information file says LOCAL.
  void make_local_login() { bbs.write_door_info("LOCAL", 2, "SECRET"); }

  // After the next dial command, the modem answers `reply` `after` seconds later.
  void modem_replies(const std::string& reply, double after = 2) {
    sim.when_caller_saw(kDialCommand, after,
                        [reply](sim::SimPlatform& p) { p.peer_sends(1, reply); });
  }

  // The log's lines after its header, without their CR LF.
  std::vector<std::string> log_lines() const {
    const std::string text = SampleBbs::read_file(bbs.log_path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the log ends with a partial line";
    if (!lines.empty() && lines.front() == ActivityLog::kHeader)
      lines.erase(lines.begin());
    return lines;
  }

  // The log's last line; empty (and a failure) when the log has no entry.
  std::string last_log_line() const {
    const auto lines = log_lines();
    if (lines.empty()) {
      ADD_FAILURE() << "the log holds no entry";
      return "";
    }
    return lines.back();
  }

  // The virtual time of the n-th (from 0) sending of the dial command.
  double dial_time(std::size_t n) const {
    for (const auto& s : sim.sent()) {
      if (s.bytes.find(kDialCommand) != std::string::npos && n-- == 0)
        return s.time;
    }
    ADD_FAILURE() << "the dial command was not sent that often";
    return -1;
  }

  std::size_t dial_count() const {
    std::size_t count = 0;
    for (const auto& s : sim.sent()) {
      if (s.bytes.find(kDialCommand) != std::string::npos)
        ++count;
    }
    return count;
  }

  SampleBbs bbs;
  sim::SimPlatform sim;
  std::optional<DoorRun> run;
  PhoneNumber number{"212", "555", "1234", "N"};
  DialRule rule{"???-???-????", "N", "1", "ATDT%01%02%003", 1};
};

}  // namespace tolvane::test_support
