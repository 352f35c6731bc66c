// The password check and the verification commit on the simulated platform,
// from the callback's CONNECT to the end of the run: the answers and their
// limits, the bytes the commit writes into each file, the hang-up of a
// long-distance call, a failed write at each commit step, and a signal during
// the commit.
#include "verify/password_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#ifdef TOLVANE_FIU
#include <fiu-control.h>
#endif

#include "common/failure_points.h"
#include "common/fatal_error.h"
#include "support/callback_test.h"
#include "verify/verification_commit.h"

namespace tolvane {
namespace {

using test_support::kName;
using test_support::SampleBbs;

const std::string kGreeting = "\r\nThis is Sample Board\r\n\r\nPassword:";
const std::string kGreetingConsole = "\nThis is Sample Board\n\nPassword: ";
const std::string kLocalSuccess = "You are now verified! Enjoy the system...";
const std::string kGoodbye = "\r\nReturning to PCBoard.";
const std::string kVerifiedLine = "\"212-555-1234\",\"JOHN SMITH\",\"03-05-2024\"\r\n";

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++n;
  }
  return n;
}

// The log line's event after its "mm-dd-yyyy hh:mm:ss" stamp.
std::string after_stamp(const std::string& line) {
  return line.size() > 19 ? line.substr(19) : "";
}

class PasswordCheckTest : public test_support::CallbackTest {
 protected:
  // The host's files and the verified-numbers list as they were before the run.
  struct Files {
    std::string users, door_info, verified;
  };
  Files files() const {
    return {SampleBbs::read_file(bbs.users_path), SampleBbs::read_file(bbs.door_info_path),
            SampleBbs::read_file(bbs.door_dir + "/zelkver")};
  }
  // The user file after a commit of 212-555-1234 at level 20 into record 2.
  static std::string committed_users(std::string users) {
    users[400 + 107] = 20;
    users.replace(400 + 153, 30, "212-555-1234 (REZOR10)        ");
    return users;
  }
  static std::string committed_door_info(std::string door_info) {
    door_info[78] = 7;
    door_info[79] = 0;
    return door_info;
  }
};

TEST_F(PasswordCheckTest, RightPasswordInLowerCaseVerifiesALocalCall) {
  const Files before = files();
  modem_replies("\r\nCONNECT 2400\r\n");
  test_support::caller_answers(sim, "Password:", "secret");
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);

  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed_users(before.users));
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), committed_door_info(before.door_info));
  // CONNECT at 29, the prompt at once, the Enter 0.5 + 6 x 0.2 s later.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{kName, "03-05-2024 10:00:27 2125551234", "CONNECT", kName,
                                      "Successful Verify on 03-05-2024 10:00:31 Local call "
                                      "returned to PCBoard"}));
  const std::string received = sim.caller_received();
  const std::string after_prompt = received.substr(received.find(kGreeting) + kGreeting.size());
  EXPECT_EQ(after_prompt, "......\r\n\r\n" + kLocalSuccess + "\r\n" + kGoodbye);
  const std::string console = sim.console_text();
  EXPECT_EQ(console.substr(console.find(kGreetingConsole) + kGreetingConsole.size()),
            "......\nUpdating user record.  \nUpgrading User File Security Level\n 7\n" +
                kLocalSuccess + "\n\n\nReturning to PCBoard.\n");
  // The caller stays on the callback line: the close leaves DTR raised.
  EXPECT_TRUE(sim.dtr(1));
  EXPECT_EQ(sim.holds(), 0);
}

TEST_F(PasswordCheckTest, VerifiedLongDistanceCallIsHungUp) {
  number.long_distance = "Y";
  rule.long_distance = "Y";
  const Files before = files();
  modem_replies("\r\nCONNECT 2400\r\n");
  test_support::caller_answers(sim, "Password:", "SECRET");
  // The modem hangs up on the drop: DSR and CTS stay high, but it takes no more.
  double verified_at = 0;
  double dropped_at = 0;
  sim.when_console_shows("Verified. Hanging up now.", 0,
                         [&](sim::SimPlatform& p) { verified_at = p.now_seconds(); });
  sim.when_console_shows("Dropping DTR", 0, [&](sim::SimPlatform& p) {
    p.set_taking_output(1, false);
    dropped_at = p.now_seconds();
  });
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);

  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed_users(before.users));
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), committed_door_info(before.door_info));
  EXPECT_EQ(last_log_line(),
            "Successful verify on 03-05-2024 10:00:31 Long distance call disconnected");
  const std::string received = sim.caller_received();
  EXPECT_EQ(received.substr(received.find(kGreeting) + kGreeting.size()),
            "......\r\n\r\nVerified. Hanging up now.\r\n");
  const std::string console = sim.console_text();
  EXPECT_NE(console.find(" 7\nVerified. Hanging up now.\nDropping DTR\nHanging up\n\n"
                         "Returning to PCBoard.\n"),
            std::string::npos);
  // Success at about 30.9 (the caller answers once the prompt has left the
  // line), the drop 5 s later, 15 s, the common exit's 4 s, and the close
  // giving up on the texts queued after the drop within their line time and a
  // second.
  EXPECT_NEAR(verified_at, 30.9, 0.1);
  EXPECT_DOUBLE_EQ(dropped_at, verified_at + 5);
  const auto& writes = sim.modem_control_writes();
  ASSERT_GE(writes.size(), 2u);
  const auto& drop = writes[writes.size() - 2];
  EXPECT_EQ(drop.port, 1);
  EXPECT_FALSE(drop.dtr);
  EXPECT_DOUBLE_EQ(drop.time, dropped_at);
  const auto& close = writes.back();
  EXPECT_TRUE(close.dtr);
  EXPECT_FALSE(close.rts);
  EXPECT_GT(close.time, dropped_at + 15 + 4);
  EXPECT_LT(close.time, dropped_at + 15 + 4 + test_support::line_seconds(2 + 21) + 1.01);
  EXPECT_TRUE(sim.dtr(1));
  EXPECT_EQ(sim.device_events().back(), "close com1");
}

TEST_F(PasswordCheckTest, ThirdAnswerIsNeverComparedAndNothingIsCommitted) {
  const Files before = files();
  modem_replies("\r\nCONNECT\r\n");
  test_support::caller_answers(sim, "Password:", "wrong1");
  test_support::caller_answers(sim, "Password:", "wrong2");
  test_support::caller_answers(sim, "Password:", "secret");
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);

  const Files after = files();
  EXPECT_EQ(after.users, before.users);
  EXPECT_EQ(after.door_info, before.door_info);
  EXPECT_EQ(after.verified, before.verified);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], kName);
  EXPECT_EQ(after_stamp(lines[4]), " Incorrect Password: ");
  EXPECT_EQ(lines[5], kName);
  EXPECT_EQ(after_stamp(lines[6]), " Incorrect Password: ");
  EXPECT_EQ(lines[7], kName);
  EXPECT_EQ(after_stamp(lines[8]), " Password Fail - Access Denied");
  // Every answer is preceded by the greeting; the failure texts end the check.
  const std::string received = sim.caller_received();
  EXPECT_EQ(count(received, kGreeting), 3u);
  EXPECT_EQ(count(received, "......\r\nWrong password.\r\n" + kGreeting), 2u);
  EXPECT_NE(received.find("......\r\nVerification failed.\r\n" + kGoodbye), std::string::npos);
  EXPECT_NE(sim.console_text().find("......\nVerification failed.\n\n\nReturning to PCBoard.\n"),
            std::string::npos);
  // What was typed shows up nowhere.
  const std::string log = SampleBbs::read_file(bbs.log_path);
  for (const std::string typed : {"WRONG", "wrong", "SECRET", "secret"}) {
    EXPECT_EQ(log.find(typed), std::string::npos) << typed;
    EXPECT_EQ(sim.console_text().find(typed), std::string::npos) << typed;
    EXPECT_EQ(received.find(typed), std::string::npos) << typed;
  }
}

TEST_F(PasswordCheckTest, EmptyAnswersCallAgainOnceThenEndWithNoAnswer) {
  modem_replies("\r\nCONNECT\r\n");
  test_support::caller_answers(sim, "Password:", "");
  modem_replies("\r\nCONNECT\r\n");
  // The second time nothing is typed: the input's time-out gives an empty answer.
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "CONNECT");
  // The empty answer at 29.5, DTR low for 3 s, 9 s settle: dialling at 41.5.
  EXPECT_EQ(lines[4], "03-05-2024 10:00:42 2125551234");
  EXPECT_EQ(lines[5], "CONNECT");
  EXPECT_EQ(lines[6], kName);
  EXPECT_EQ(after_stamp(lines[7]), " No answer/busy/voice at 212 555 1234");
  EXPECT_EQ(dial_count(), 2u);
  EXPECT_EQ(count(sim.caller_received(), kGreeting), 2u);
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), "");
}

TEST_F(PasswordCheckTest, LocalLoginWithLongDistanceAnswerShowsTheHangUpButTouchesNoPort) {
  make_local_login();
  number.long_distance = "Y";
  const Files before = files();
  test_support::console_answers(sim, "Password: ", "secret");
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);

  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed_users(before.users));
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  // Notice, 15 s, the prompt; Enter at 16.7; 5 s, 15 s, 4 s.
  EXPECT_NEAR(sim.now_seconds(), 16.7 + 5 + 15 + 4, 1e-6);
  EXPECT_NE(sim.console_text().find("Dropping DTR\nHanging up\n"), std::string::npos);
  EXPECT_EQ(sim.console_text().find("Dialing: "), std::string::npos);
  EXPECT_TRUE(sim.modem_control_writes().empty());
  EXPECT_TRUE(sim.device_events().empty());
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{
          kName, "Successful verify on 03-05-2024 10:00:17 Long distance call disconnected"}));
}

TEST_F(PasswordCheckTest, OnlyTheUpperCasedAnswerEqualToTheStoredPasswordMatches) {
  struct Case {
    std::string stored;
    std::string typed;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"SECRET", "Secret", true},  {"SECRET", " SECRET", false}, {"SECRET", "SECRET ", false},
      {"secret", "secret", false}, {"SECRET", "SECRE", false},   {"", "X", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored '" + c.stored + "', typed '" + c.typed + "'");
    SampleBbs own;
    own.write_door_info("LOCAL", 2, c.stored);
    sim::SimPlatform fresh;
    DoorRun r = started(fresh, own);
    test_support::console_answers(fresh, "Password: ", c.typed);
    test_support::console_answers(fresh, "Password: ", "");  // the second try: nothing, a new cycle
    test_support::console_answers(fresh, "Password: ", "");
    EXPECT_EQ(DoorDriver::call_back(r, number, rule), 0);
    const std::string log = SampleBbs::read_file(own.log_path);
    EXPECT_EQ(log.find("Successful Verify") != std::string::npos, c.verified);
    EXPECT_EQ(log.find("Incorrect Password") != std::string::npos, !c.verified);
  }
}

TEST_F(PasswordCheckTest, AFailedWriteAtEachCommitStepIsFatalAndLeavesEarlierStepsDone) {
  struct Case {
    std::string step;
    bool list_written;
    bool record_written;
  };
  for (const Case& c : {Case{"verified list", false, false}, Case{"user record", true, false},
                        Case{"door info", true, true}}) {
    SCOPED_TRACE(c.step);
    SampleBbs own;
    const std::string list = own.door_dir + "/zelkver";
    if (c.step == "verified list") {
      ASSERT_EQ(::unlink(list.c_str()), 0);
      ASSERT_EQ(::symlink("/dev/full", list.c_str()), 0);
    }
    const std::string users_before = SampleBbs::read_file(own.users_path);
    const std::string door_info_before = SampleBbs::read_file(own.door_info_path);
    sim::SimPlatform fresh;
    fresh.set_wall_clock({2024, 3, 5, 10, 0, 0, 0});
    DoorRun r = started(fresh, own);
    std::string failing = list;
    if (c.step == "user record") {
      // The commit reads the record again from the user file itself, so the
      // write is failed by its failure point rather than by a device in the
      // file's place.
#ifdef TOLVANE_FIU
      init_failure_points();
      ASSERT_EQ(fiu_enable(write_point::kUserRecord, 1, nullptr, 0), 0);
      failing = own.users_path;
#else
      std::cout << "[ SKIPPED  ] the user-record write failure needs libfiu\n";
      continue;
#endif
    } else if (c.step == "door info") {
      ASSERT_EQ(::unlink(own.door_info_path.c_str()), 0);
      ASSERT_EQ(::symlink("/dev/full", own.door_info_path.c_str()), 0);
      failing = own.door_info_path;
    }
    fresh.when_caller_saw(test_support::kDialCommand, 1,
                          [](sim::SimPlatform& p) { p.peer_sends(1, "CONNECT\r\n"); });
    test_support::caller_answers(fresh, "Password:", "SECRET");

    try {
      DoorDriver::call_back(r, number, rule);
      ADD_FAILURE() << "the commit reported no error";
    } catch (const FatalError& error) {
      EXPECT_EQ(error.text(), error_text::kDiskFull);
      EXPECT_EQ(error.subject(), failing);
    }
#ifdef TOLVANE_FIU
    if (c.step == "user record")
      fiu_disable(write_point::kUserRecord);
#endif
    if (c.step != "verified list") {
      EXPECT_EQ(SampleBbs::read_file(list), c.list_written ? kVerifiedLine : "");
    }
    EXPECT_EQ(SampleBbs::read_file(own.users_path),
              c.record_written ? committed_users(users_before) : users_before);
    if (c.step != "door info") {
      EXPECT_EQ(SampleBbs::read_file(own.door_info_path), door_info_before);
    }
    EXPECT_EQ(fresh.caller_received().find("verified"), std::string::npos);
    EXPECT_EQ(fresh.console_text().find(kLocalSuccess), std::string::npos);
    const std::string log = SampleBbs::read_file(own.log_path);
    EXPECT_EQ(log.find("Successful"), std::string::npos);
    // A write after the first names, on the console and in the log, what of the
    // commit was written before it; a failed first write leaves nothing to name.
    const std::string written = c.record_written ? "the verified-numbers line, the user record"
                                                 : "the verified-numbers line";
    const std::string what =
        (c.record_written ? "the door-information value failed (" : "the user record failed (") +
        failing + "); written: " + written;
    if (c.list_written) {
      EXPECT_NE(fresh.console_text().find("The commit is incomplete: " + what + "\n"),
                std::string::npos)
          << fresh.console_text();
      EXPECT_NE(log.find("03-05-2024 10:00:30 Commit incomplete: " + what + "\r\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(fresh.console_text().find("incomplete"), std::string::npos);
      EXPECT_EQ(log.find("incomplete"), std::string::npos);
    }
    EXPECT_EQ(fresh.holds(), 0);
  }
}

TEST_F(PasswordCheckTest, ASignalDuringTheCommitWaitsUntilAllThreeFilesAreWritten) {
  const Files before = files();
  modem_replies("\r\nCONNECT\r\n");
  test_support::caller_answers(sim, "Password:", "SECRET");
  sim.when_console_shows("Updating user record.", 0,
                         [](sim::SimPlatform& p) { p.raise_signal(15); });
  try {
    DoorDriver::call_back(start(), number, rule);
    ADD_FAILURE() << "the signal did not end the run";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, 15);
  }
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed_users(before.users));
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), committed_door_info(before.door_info));
  EXPECT_EQ(last_log_line().substr(0, 21), "Successful Verify on ");
  EXPECT_EQ(sim.console_text().find(kLocalSuccess), std::string::npos);
  EXPECT_EQ(sim.holds(), 0);
}

TEST_F(PasswordCheckTest, TheSuccessEntryIsWrittenBeforeTheSuccessTexts) {
  for (const std::string long_distance : {"N", "Y"}) {
    SCOPED_TRACE(long_distance);
    SampleBbs own;
    sim::SimPlatform fresh;
    DoorRun r = started(fresh, own);
    fresh.when_caller_saw(test_support::kDialCommand, 1,
                          [](sim::SimPlatform& p) { p.peer_sends(1, "CONNECT\r\n"); });
    test_support::caller_answers(fresh, "Password:", "SECRET");
    std::string log_at_texts;
    const std::string success = long_distance == "Y" ? SampleBbs::zelktext_line(28) : kLocalSuccess;
    fresh.when_caller_saw(
        success, 0, [&](sim::SimPlatform&) { log_at_texts = SampleBbs::read_file(own.log_path); });
    PhoneNumber asked = number;
    asked.long_distance = long_distance;
    DoorDriver::call_back(r, asked, rule);
    EXPECT_NE(
        log_at_texts.find(long_distance == "Y" ? "Successful verify on " : "Successful Verify on "),
        std::string::npos);
    EXPECT_EQ(SampleBbs::read_file(own.log_path), log_at_texts);
  }
}

// Whole runs of the door, from the welcome text to the end of the run.
using WholeRunTest = PasswordCheckTest;

TEST_F(WholeRunTest, BusyTwiceThenTheRightPasswordVerifiesALocalCall) {
  const Files before = files();
  caller_asks_for_callback("N");
  modem_replies("\r\nBUSY\r\n");
  modem_replies("\r\nBUSY\r\n");
  modem_replies("\r\nCONNECT 2400\r\n");
  test_support::caller_answers(sim, "Password:", "secret");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);

  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), committed_users(before.users));
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), committed_door_info(before.door_info));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], kName);
  EXPECT_EQ(after_stamp(lines[1]), " 2125551234");
  EXPECT_EQ(lines[2].substr(0, 5), "BUSY ");
  EXPECT_EQ(lines[3].substr(0, 5), "BUSY ");
  EXPECT_EQ(lines[4], "CONNECT");
  EXPECT_EQ(lines[5], kName);
  EXPECT_EQ(lines[6].substr(0, 21) + lines[6].substr(40),
            "Successful Verify on  Local call returned to PCBoard");
  EXPECT_EQ(dial_count(), 3u);
  const std::string received = sim.caller_received();
  EXPECT_EQ(received.substr(received.size() - kLocalSuccess.size() - 2 - kGoodbye.size()),
            kLocalSuccess + "\r\n" + kGoodbye);
  EXPECT_TRUE(sim.dtr(1));
}

TEST_F(WholeRunTest, VerifiedLongDistanceCallEndsWithStatusZeroAndDtrRaised) {
  bbs.write_door_file("zelkal", "???-???-????,Y,1,ATDT%01%02%003\r\n");
  caller_asks_for_callback("Y");
  modem_replies("\r\nCONNECT 2400\r\n");
  test_support::caller_answers(sim, "Password:", "SECRET");
  sim.when_console_shows("Dropping DTR", 0,
                         [](sim::SimPlatform& p) { p.set_taking_output(1, false); });
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);

  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  EXPECT_EQ(last_log_line().substr(0, 21), "Successful verify on ");
  const std::string received = sim.caller_received();
  EXPECT_EQ(received.substr(received.size() - 27), "Verified. Hanging up now.\r\n");
  EXPECT_NE(sim.console_text().find("Dropping DTR\nHanging up\n\nReturning to PCBoard.\n"),
            std::string::npos);
  EXPECT_FALSE(sim.modem_control_writes().back().rts);
  EXPECT_TRUE(sim.dtr(1));
}

TEST_F(WholeRunTest, AVerifiedListThatCannotBeWrittenEndsTheRunWithStatusOne) {
  const Files before = files();
  const std::string list = bbs.door_dir + "/zelkver";
  caller_asks_for_callback("N");
  // Screening has read the list; from the notice on it is a full disk.
  sim.when_console_shows("Notice one.", 0, [list](sim::SimPlatform&) {
    ASSERT_EQ(::unlink(list.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", list.c_str()), 0);
  });
  modem_replies("\r\nCONNECT 2400\r\n");
  test_support::caller_answers(sim, "Password:", "SECRET");
  EXPECT_EQ(test_support::run_door(sim, bbs), 1);

  const std::string console = sim.console_text();
  const std::string message = "Updating user record.  \nTolvane: Disk full: " + list + "\n";
  ASSERT_GE(console.size(), message.size());
  EXPECT_EQ(console.substr(console.size() - message.size()), message);
  EXPECT_EQ(SampleBbs::read_file(bbs.users_path), before.users);
  EXPECT_EQ(SampleBbs::read_file(bbs.door_info_path), before.door_info);
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "CONNECT");
  EXPECT_EQ(sim.caller_received().find(kLocalSuccess), std::string::npos);
}

}  // namespace
}  // namespace tolvane
