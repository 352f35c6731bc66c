// The callback dialer on the simulated platform: the notice, the hang-up by DTR
// on the port line 2 names, the settle time, the dial attempts and their
// log entries, the result-word search with its time limit, the cycle limit, a
// local login, and the two numbers that cannot be dialled.
#include "verify/dialer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/callback_test.h"
#include "verify/password_check.h"

namespace tolvane {
namespace {

using test_support::kDialCommand;
using test_support::kDialCommandWhole;
using test_support::kName;
using test_support::kReturningLeaves;

const std::string kNotice = "Notice one.\r\nNotice two.\r\nNotice three.\r\nNotice four.\r\n";
const std::string kNoticeConsole = "Notice one.\nNotice two.\nNotice three.\nNotice four.\n";
const std::string kDialStart = "03-05-2024 10:00:27 2125551234";

struct WordCase {
  std::string response;
  std::optional<std::string_view> word;
};

TEST(FindResultWord, SearchesTheWordsInTableOrderAnywhereInTheReply) {
  const std::vector<WordCase> cases = {
      {"\r\nCONNECT 2400\r\n", "CONNECT"},
      {"CONNECT\r\nBUSY\r\n", "BUSY"},  // BUSY is searched first
      {"\r\nNO CARRIER\r\n", "NO CARRIER"},
      {"NO DIALTONE\r\n", "NO DIALTONE"},
      {"NO DIAL TONE\r\n", "NO DIAL TONE"},
      {"RING\r\n", "RING"},
      {"ERROR\r\n", "ERROR"},
      {"NO ANSWER\r\n", "NO ANSWER"},
      {"VOICE\r\n", "VOICE"},
      {"RINGING\r\n", "RING"},
      {"connect 2400\r\n", std::nullopt},  // letter case as written
      {"1\r3\r", std::nullopt},            // numeric result codes
      {"CONNEC", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_result_word(c.response), c.word) << c.response;
  }
}

class DialerTest : public test_support::CallbackTest {};

TEST_F(DialerTest, BusyTwiceThenConnectLogsEachAttempt) {
  modem_replies("\r\nBUSY\r\n");
  modem_replies("\r\nBUSY\r\n");
  modem_replies("\r\nCONNECT 2400\r\n");
  Dialer dialer(start(), number, rule);
  EXPECT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);

  // Notice at 0, hang-up at 15, re-open at 18, 9 s settle: first dial at 27;
  // each BUSY 2 s after its dial was whole at the modem, then 3 s before the
  // next one.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{kName, kDialStart, "BUSY 10:00:29",
                                                   "BUSY 10:00:34", "CONNECT"}));
  EXPECT_DOUBLE_EQ(dial_time(0), 27);
  EXPECT_NEAR(dial_time(1), 32 + kDialCommandWhole, 1e-6);
  EXPECT_NEAR(dial_time(2), 37 + 2 * kDialCommandWhole, 1e-6);
  EXPECT_NEAR(sim.now_seconds(), 39 + 3 * kDialCommandWhole, 1e-6);
  EXPECT_EQ(sim.caller_received(), kNotice + kDialCommand + kDialCommand + kDialCommand);
  EXPECT_EQ(sim.console_text(), kNoticeConsole + "\nDialing: 2125551234\n");
  // The three attempts were one cycle: a second one, and the third start ends
  // the callback.
  modem_replies("\r\nCONNECT 2400\r\n");
  EXPECT_EQ(dialer.run_cycle(), CycleOutcome::kPasswordStage);
  EXPECT_EQ(dialer.run_cycle(), CycleOutcome::kEnd);
  EXPECT_EQ(log_lines().back(), "03-05-2024 10:00:53 No answer/busy/voice at 212 555 1234");
}

TEST_F(DialerTest, FiveFailedAttemptsEndTheRunWithoutASecondCycle) {
  for (const char* reply : {"NO CARRIER", "NO DIALTONE", "NO DIAL TONE", "RING", "VOICE"}) {
    modem_replies(std::string("\r\n") + reply + "\r\n", 1);
  }
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{kName, kDialStart, "NO CARRIER 10:00:28",
                                                   "NO DIALTONE 10:00:32", "NO DIAL TONE 10:00:36",
                                                   "RING 10:00:40", "VOICE 10:00:44"}));
  EXPECT_EQ(dial_count(), 5u);
  // One re-open only, and the common exit's texts after the fifth 3-second wait.
  EXPECT_EQ(sim.device_events(), (std::vector<std::string>{"open com1 2400", "close com1",
                                                           "open com1 2400", "close com1"}));
  EXPECT_EQ(sim.caller_received().substr(sim.caller_received().size() - 23),
            "\r\nReturning to PCBoard.");
  EXPECT_NEAR(sim.now_seconds(), 44 + 3 + 4 + 5 * kDialCommandWhole + kReturningLeaves, 1e-6);
}

TEST_F(DialerTest, ResultWordSplitOverReadsIsFoundWithItsLastCharacter) {
  // One character a second: "\r\nCONNECT" is complete with its ninth character;
  // the rest of the result line is then awaited for one second at most.
  sim.when_caller_saw(kDialCommand, 1, [](sim::SimPlatform& p) {
    p.peer_sends_paced(1, "\r\nCONNECT 9600\r\n", 1);
  });
  Dialer dialer(start(), number, rule);
  EXPECT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);
  EXPECT_NEAR(sim.now_seconds(), 27 + kDialCommandWhole + 1 + 8 + Dialer::kResultLineWaitSeconds,
              1e-6);
  EXPECT_EQ(last_log_line(), "CONNECT");
}

TEST_F(DialerTest, WhatTheModemSentBeforeTheDialCommandIsNotItsReply) {
  // During the settle time (18 to 27 s) the modem reports the old call's end.
  sim.after(20, [](sim::SimPlatform& p) { p.peer_sends(1, "\r\nNO CARRIER\r\n"); });
  modem_replies("\r\nCONNECT\r\n");
  Dialer dialer(start(), number, rule);
  EXPECT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{kName, kDialStart, "CONNECT"}));
}

TEST_F(DialerTest, AReplyWithNoResultWordTimesOutAfterNinetySeconds) {
  // Lower case and numeric codes match nothing, so the attempt runs out.
  modem_replies("\r\nconnect 2400\r\n1\r");
  modem_replies("\r\nCONNECT\r\n");
  Dialer dialer(start(), number, rule);
  EXPECT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);
  // Dial at 27, TIMEOUT at 117 (10:01:57), the next dial 3 s later.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{kName, kDialStart, "TIMEOUT 10:01:57", "CONNECT"}));
  EXPECT_DOUBLE_EQ(dial_time(1), 120);
}

TEST_F(DialerTest, TheModemSeesDtrLowForThreeSecondsOnThePortLineTwoNames) {
  struct Case {
    std::string line2;
    int open_port;
    int hung_up_port;
    CycleOutcome outcome;
  };
  // "01" opens port 1 but, compared as text, names port 2 for the hang-up: the
  // modem on port 1 keeps the call, and nothing is dialled.
  for (const Case& c : {Case{"1", 1, 1, CycleOutcome::kPasswordStage},
                        Case{"01", 1, 2, CycleOutcome::kModemDidNotHangUp},
                        Case{"2", 2, 2, CycleOutcome::kPasswordStage}}) {
    SCOPED_TRACE("line 2 = " + c.line2);
    sim::SimPlatform fresh;
    bbs.config_line(ConfigLine::kPortNumber) = c.line2;
    bbs.write_config();
    DoorRun r = started(fresh, bbs);
    fresh.when_caller_saw(kDialCommand, 1,
                          [&c](sim::SimPlatform& p) { p.peer_sends(c.open_port, "CONNECT"); });
    Dialer dialer(r, number, rule);
    ASSERT_EQ(dialer.begin_callback(), c.outcome);

    // The start-up open's raise, the close (DTR high, RTS low), the drop and the
    // raise on the chosen port, the re-open's raise.
    using Write = std::tuple<double, int, bool, bool>;
    std::vector<Write> writes;
    for (const auto& w : fresh.modem_control_writes()) {
      writes.emplace_back(w.time, w.port, w.dtr, w.rts);
    }
    EXPECT_EQ(writes, (std::vector<Write>{{0, c.open_port, true, true},
                                          {15, c.open_port, true, false},
                                          {15, c.hung_up_port, false, false},
                                          {18, c.hung_up_port, true, true},
                                          {18, c.open_port, true, true}}));
    EXPECT_EQ(fresh.device_events().back(), "open com" + std::to_string(c.open_port) + " 2400");
  }
}

TEST_F(DialerTest, SettleTimeIsLineTwentyTwoPlusNineSeconds) {
  struct Case {
    std::string line22;
    double first_dial;  // the re-open is at 18
  };
  for (const Case& c : {Case{"", 27}, Case{"6", 33}, Case{"-20", 18}, Case{"1.5", 28.5},
                        Case{"-9", 18}, Case{"abc", 27}}) {
    SCOPED_TRACE("line 22 = '" + c.line22 + "'");
    sim::SimPlatform fresh;
    bbs.config_line(ConfigLine::kSettleDelay) = c.line22;
    bbs.write_config();
    DoorRun r = started(fresh, bbs);
    fresh.when_caller_saw(kDialCommand, 0.5,
                          [](sim::SimPlatform& p) { p.peer_sends(1, "CONNECT"); });
    Dialer dialer(r, number, rule);
    ASSERT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);
    ASSERT_FALSE(fresh.sent().empty());
    EXPECT_EQ(fresh.sent().back().bytes, kDialCommand);
    EXPECT_DOUBLE_EQ(fresh.sent().back().time, c.first_dial);
  }
}

TEST_F(DialerTest, LocalLoginGetsTheNoticeAndCountsCyclesWithoutDialing) {
  make_local_login();
  Dialer dialer(start(), number, rule);
  EXPECT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);
  EXPECT_DOUBLE_EQ(sim.now_seconds(), 15);
  EXPECT_EQ(dialer.run_cycle(), CycleOutcome::kPasswordStage);
  EXPECT_EQ(dialer.run_cycle(), CycleOutcome::kEnd);
  EXPECT_EQ(sim.console_text(), kNoticeConsole);
  EXPECT_TRUE(sim.modem_control_writes().empty());
  EXPECT_TRUE(sim.device_events().empty());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             kName, "03-05-2024 10:00:15 No answer/busy/voice at 212 555 1234"}));
}

TEST_F(DialerTest, ACallerOnTheModemWithNoPortConfiguredIsRefusedBeforeTheNotice) {
  bbs.config_line(ConfigLine::kPortNumber) = "0";
  bbs.write_config();
  EXPECT_EQ(DoorDriver::call_back(start(), number, rule), 0);
  EXPECT_EQ(sim.console_text(),
            "Cannot call back: configuration line 2 names no serial port.\n"
            "Sorry, but the number you entered cannot be verified at this time.\n"
            "\nReturning to PCBoard.\n");
  EXPECT_DOUBLE_EQ(sim.now_seconds(), 4);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(sim.modem_control_writes().empty());
}

TEST_F(DialerTest, AnUnusableDialTemplateIsNeverDialled) {
  struct Case {
    std::string templ;
    std::string quoted;  // as the console line and the log entry show it
  };
  // A template is quoted cut to its first 80 characters.
  const std::string digits(100, '9');
  for (const Case& c :
       {Case{"ATDT%01-%003", "ATDT%01-%003"}, Case{"A", "A"}, Case{"%02%003", "%02%003"},
        Case{"ATDT" + digits.substr(0, 76), "ATDT" + digits.substr(0, 76)},
        Case{"ATDT" + digits, "ATDT" + digits.substr(0, 76) + "... (cut)"}}) {
    SCOPED_TRACE(c.templ);
    sim::SimPlatform fresh;
    fresh.set_wall_clock({2024, 3, 5, 10, 0, 0, 0});
    test_support::SampleBbs own;
    DoorRun r = started(fresh, own);
    DialRule bad = rule;
    bad.dial_template = c.templ;

    EXPECT_EQ(DoorDriver::call_back(r, number, bad), 0);
    EXPECT_EQ(fresh.caller_received(),
              kNotice + "Sorry, but the number you entered cannot be verified at this time." +
                  "\r\nReturning to PCBoard.");
    EXPECT_EQ(fresh.console_text(), kNoticeConsole + "Dial template unusable: " + c.quoted +
                                        "\nSorry, but the number you entered cannot be verified at "
                                        "this time.\n\nReturning to PCBoard.\n");
    // Only the start-up open's raise and the common exit's close: no hang-up.
    EXPECT_EQ(fresh.modem_control_writes().size(), 2u);
    const std::string log = test_support::SampleBbs::read_file(own.log_path);
    EXPECT_NE(
        log.find(kName + "\r\n03-05-2024 10:00:15 Dial template unusable: " + c.quoted + "\r\n"),
        std::string::npos);
    EXPECT_NEAR(fresh.now_seconds(), 15 + 4 + kReturningLeaves, 1e-6);
  }
}

TEST_F(DialerTest, AWordIsFoundWhereverItFallsInALongReply) {
  // The reply arrives at once, far longer than one search takes in; the word
  // falls across every offset around the first pieces' ends. No word before it.
  for (const std::size_t junk : {4084U, 4085U, 4090U, 4095U, 4096U, 8181U, 8186U, 8192U, 20000U}) {
    SCOPED_TRACE(junk);
    sim::SimPlatform fresh;
    fresh.set_wall_clock({2024, 3, 5, 10, 0, 0, 0});
    test_support::SampleBbs own;
    DoorRun r = started(fresh, own);
    fresh.when_caller_saw(kDialCommand, 2, [junk](sim::SimPlatform& p) {
      p.peer_sends(1, std::string(junk, '.') + "NO DIAL TONE\r\n");
    });
    fresh.when_caller_saw(kDialCommand, 2,
                          [](sim::SimPlatform& p) { p.peer_sends(1, "\r\nCONNECT\r\n"); });
    Dialer dialer(r, number, rule);
    EXPECT_EQ(dialer.begin_callback(), CycleOutcome::kPasswordStage);
    const std::string log = test_support::SampleBbs::read_file(own.log_path);
    EXPECT_NE(log.find("\r\nNO DIAL TONE 10:00:29\r\nCONNECT\r\n"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tolvane
