// Whole runs on the simulated platform with a device that has modem lines: where
// a fall of carrier detect ends the run with the lost-carrier ending, where it
// does not (the caller was asked to hang up, or DTR hung the line up), how
// often the lines are read, and the modem's CONNECT line sent at line speed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/callback_test.h"

namespace tolvane {
namespace {

using sim::SimPlatform;
using test_support::kName;
using test_support::SampleBbs;

const std::string kLossShown = "<clear>Loss of Carrier has been detected.\n";
const std::string kVerifiedLine = "\"212-555-1234\",\"JOHN SMITH\",\"03-05-2024\"\r\n";

class LostCarrierTest : public test_support::CallbackTest {
 protected:
  // Lowers DCD on port 1 now, and notes when and how much had been sent.
  std::function<void(SimPlatform&)> carrier_falls() {
    return [this](SimPlatform& p) {
      p.set_dcd(1, false);
      dropped_at = p.now_seconds();
      sent_before_drop = p.sent().size();
    };
  }
  // After the next dial command the modem has a call again and says so.
  void modem_connects(const std::string& reply = "\r\nCONNECT 2400\r\n") {
    sim.when_caller_saw(test_support::kDialCommand, 2, [reply](SimPlatform& p) {
      p.set_dcd(1, true);
      p.peer_sends(1, reply);
    });
  }
  // The run ended with the lost-carrier ending within half a second of the
  // fall, sending nothing after it.
  void expect_lost_carrier(int status) {
    EXPECT_EQ(status, 0);
    ASSERT_GE(dropped_at, 0) << "the carrier never fell";
    const std::string& console = sim.console_text();
    ASSERT_GE(console.size(), kLossShown.size());
    EXPECT_EQ(console.substr(console.size() - kLossShown.size()), kLossShown);
    EXPECT_LE(sim.now_seconds() - dropped_at, 0.5);
    EXPECT_EQ(sim.sent().size(), sent_before_drop) << "bytes were sent after the loss";
    EXPECT_EQ(sim.caller_received().find("Returning to PCBoard."), std::string::npos);
    // The close's register write ends this ending too: DTR raised, RTS lowered.
    EXPECT_TRUE(sim.dtr(1));
    EXPECT_FALSE(sim.rts(1));
  }
  void expect_no_loss() {
    EXPECT_EQ(sim.console_text().find("Loss of Carrier"), std::string::npos);
    EXPECT_NE(sim.console_text().find("Returning to PCBoard."), std::string::npos);
  }
  // A verification that went through whole, the carrier having fallen on the
  // way where no loss counts.
  void expect_verified_despite_fall() {
    EXPECT_GE(dropped_at, 0) << "the carrier never fell";
    expect_no_loss();
    EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
    EXPECT_TRUE(sim.script_done());
  }

  double dropped_at = -1;
  std::size_t sent_before_drop = 0;
};

TEST_F(LostCarrierTest, AtTheMenuTheRunEndsBeforeTheLogIsOpened) {
  test_support::caller_answers(sim, "    Press any key to continue\r\n", "", 1.5);
  sim.when_caller_saw("(A)bort and return to PCBoard ", 3, carrier_falls());
  expect_lost_carrier(test_support::run_door(sim, bbs));
  // The log is opened by the verification set-up, which never began.
  EXPECT_FALSE(std::filesystem::exists(bbs.log_path));
}

TEST_F(LostCarrierTest, AtNumberEntryTheEntryIsLogged) {
  test_support::caller_answers(sim, "    Press any key to continue\r\n", "", 1.5);
  test_support::caller_answers(sim, "(A)bort and return to PCBoard ", "C");
  sim.when_caller_saw("Area code: ", 2, carrier_falls());
  expect_lost_carrier(test_support::run_door(sim, bbs));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kName);
  EXPECT_EQ(lines[1].substr(0, 11) + lines[1].substr(19), "03-05-2024  Loss of carrier");
}

TEST_F(LostCarrierTest, DuringTheCommonExitsWaits) {
  test_support::caller_answers(sim, "    Press any key to continue\r\n", "", 1.5);
  test_support::caller_answers(sim, "(A)bort and return to PCBoard ", "A");
  sim.after(3, carrier_falls());  // between the two 2-second waits
  expect_lost_carrier(test_support::run_door(sim, bbs));
}

TEST_F(LostCarrierTest, AtThePasswordPromptAfterConnect) {
  caller_asks_for_callback("N");
  modem_connects();
  sim.when_caller_saw("Password:", 4, carrier_falls());
  expect_lost_carrier(test_support::run_door(sim, bbs));
  EXPECT_EQ(last_log_line().substr(19), " Loss of carrier");
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), "");
}

TEST_F(LostCarrierTest, NoEndingOnceTheCallerWasAskedToHangUp) {
  // The caller hangs up during the notice wait; the line stays down while the
  // door hangs up and dials, until the modem's next call.
  caller_asks_for_callback("N");
  sim.when_console_shows("Notice four.", 5, carrier_falls());
  modem_replies("\r\nBUSY\r\n");
  modem_connects();
  test_support::caller_answers(sim, "Password:", "SECRET");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  expect_verified_despite_fall();
}

TEST_F(LostCarrierTest, NoEndingDuringTheSecondCyclesHangUp) {
  caller_asks_for_callback("N");
  modem_connects();
  test_support::caller_answers(sim, "Password:", "");
  sim.after(1, carrier_falls());
  modem_connects();
  test_support::caller_answers(sim, "Password:", "SECRET");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  expect_verified_despite_fall();
}

TEST_F(LostCarrierTest, NoEndingAfterTheLongDistanceDtrDrop) {
  bbs.write_door_file("zelkal", "???-???-????,Y,1,ATDT%01%02%003\r\n");
  caller_asks_for_callback("Y");
  modem_connects();
  test_support::caller_answers(sim, "Password:", "SECRET");
  sim.when_console_shows("Dropping DTR", 1, carrier_falls());
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  expect_verified_despite_fall();
  EXPECT_NE(sim.console_text().find("Hanging up\n\nReturning to PCBoard.\n"), std::string::npos);
}

TEST_F(LostCarrierTest, ADeviceThatNeverShowedCarrierNeverEndsARun) {
  sim.set_dcd(1, false);
  caller_asks_for_callback("N");
  modem_replies("\r\nCONNECT 2400\r\n");
  test_support::caller_answers(sim, "Password:", "SECRET");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  expect_no_loss();
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
}

TEST_F(LostCarrierTest, ALossDuringTheCommitTakesEffectOnceItIsComplete) {
  caller_asks_for_callback("N");
  modem_connects();
  test_support::caller_answers(sim, "Password:", "SECRET");
  sim.when_console_shows("Updating user record.", 0, carrier_falls());
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  // Every file is written and the success is logged, then the loss.
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 3].substr(0, 21), "Successful Verify on ");
  EXPECT_EQ(lines[lines.size() - 2], kName);
  EXPECT_EQ(lines.back().substr(19), " Loss of carrier");
  // The success is shown on the console, not sent.
  EXPECT_NE(sim.console_text().find("You are now verified! Enjoy the system...\n\n" + kLossShown),
            std::string::npos);
  EXPECT_EQ(sim.caller_received().find("You are now verified!"), std::string::npos);
  EXPECT_EQ(sim.sent().size(), sent_before_drop);
}

TEST_F(LostCarrierTest, APromptReadsTheModemLinesAFewTimesASecond) {
  // The welcome pause waits 30 seconds for a key that never comes.
  double pause_shown = -1;
  sim.when_caller_saw("    Press any key to continue\r\n", 0,
                      [&](SimPlatform& p) { pause_shown = p.now_seconds(); });
  test_support::caller_answers(sim, "(A)bort and return to PCBoard ", "A");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  std::size_t reads = 0;
  for (const double at : sim.modem_line_reads()) {
    if (at > pause_shown + 1 && at <= pause_shown + 31)
      ++reads;
  }
  // Often enough to notice a loss within half a second, at most five a second.
  EXPECT_GE(reads, 60u);
  EXPECT_LE(reads, 150u);
}

TEST_F(LostCarrierTest, AConnectLineSentAtLineSpeedCostsNoPasswordTry) {
  caller_asks_for_callback("N");
  // 2400 bits per second: a byte every 4.2 ms.
  sim.when_caller_saw(test_support::kDialCommand, 2, [](SimPlatform& p) {
    p.peer_sends_paced(1, "\r\nCONNECT 2400\r\n", 1 / 0.0042);
  });
  test_support::caller_answers(sim, "Password:", "SECRET");
  EXPECT_EQ(test_support::run_door(sim, bbs), 0);
  EXPECT_EQ(SampleBbs::read_file(bbs.door_dir + "/zelkver"), kVerifiedLine);
  EXPECT_EQ(sim.caller_received().find(SampleBbs::zelktext_line(26)), std::string::npos);
  EXPECT_EQ(SampleBbs::read_file(bbs.log_path).find("Incorrect Password"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
