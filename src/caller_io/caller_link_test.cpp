// Tests of the caller link and the timed waits on the simulated platform: the
// settings a 16-bit port number and speed give, the open's checks and its
// 10-second wait for DSR, the 1-second rule for output, the modem-control
// writes and the close, which never hangs up and never waits for ever.
#include "caller_io/caller_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/fatal_error.h"
#include "sim/sim_platform.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using sim::ModemControlWrite;
using sim::SimPlatform;
using ::testing::ElementsAre;

// A fresh directory standing for the node directory that holds com1 and com2.
class CallerLinkTest : public ::testing::Test {
 protected:
  // The FatalError an operation throws, as "text: subject", or "no error".
  template <typename F>
  static std::string fatal(F f) {
    try {
      f();
    } catch (const FatalError& e) {
      return e.text() + ": " + e.subject();
    }
    return "no error";
  }

  std::string com(int port) const { return dir_ + "/com" + std::to_string(port); }

  test_support::TempDir temp_;
  SimPlatform sim_;
  std::string dir_ = temp_.path();
  CallerLink link_{sim_, dir_};
};

// A write as {port, dtr, rts}, for comparing without times.
std::vector<std::vector<int>> writes_of(const SimPlatform& sim) {
  std::vector<std::vector<int>> writes;
  for (const ModemControlWrite& w : sim.modem_control_writes()) {
    writes.push_back({w.port, w.dtr ? 1 : 0, w.rts ? 1 : 0});
  }
  return writes;
}

TEST_F(CallerLinkTest, LocalOnlyTouchesNoDevice) {
  sim_.peer_sends(1, "xyz");
  link_.open_local_only();
  EXPECT_TRUE(link_.local_only());
  link_.send("Hello\r\n");
  EXPECT_FALSE(link_.input_pending());
  EXPECT_EQ(link_.receive_char(), 0);
  link_.discard_input();
  link_.close();
  EXPECT_EQ(sim_.caller_received(), "");
  EXPECT_TRUE(sim_.device_events().empty());
  EXPECT_TRUE(sim_.modem_control_writes().empty());
  EXPECT_EQ(sim_.now_seconds(), 0.0);
}

TEST_F(CallerLinkTest, OpenDerivesPortAndSpeedFromTheirDecimalTexts) {
  struct Case {
    std::int16_t port;
    std::int16_t speed;
    std::string event;
  };
  const Case cases[] = {
      {1, 2400, "open com1 2400"},    {2, 19200, "open com2 19200"}, {11, 75, "open com1 75"},
      {-1, 9600, "open com1 9600"},   {-2, 300, "open com2 300"},    {1, -2400, "open com1 2400"},
      {1, -19200, "open com1 19200"},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(c.port, 8, 0, c.speed);
    EXPECT_FALSE(link.local_only());
    EXPECT_THAT(sim.device_events(), ElementsAre(c.event)) << c.port << " " << c.speed;
  }
}

TEST_F(CallerLinkTest, OpenRefusesBadSettingsInItsOrderWithoutTouchingADevice) {
  struct Case {
    std::int16_t port, data_bits, parity, speed;
    std::string error;
  };
  const std::string bad_com1 = "Bad file name: " + com(1);
  const Case cases[] = {
      {1, 8, 0, 0, bad_com1},  // what configuration line 3 "N" gives
      {1, 8, 0, 32767, bad_com1},
      {1, 8, 0, 19201, bad_com1},
      {1, 8, 0, -32768, bad_com1},
      {1, 8, 1, 2400, bad_com1},   // odd parity with 8 data bits
      {1, 18, 2, 2400, bad_com1},  // even parity; the last digit counts
      {3, 8, 0, 2400, "Device unavailable: port 3"},
      {10, 8, 0, 2400, "Device unavailable: port 10"},
      {-3, 8, 0, 2400, "Device unavailable: port -3"},
      {3, 8, 1, 0, "Device unavailable: port 3"},  // the port is checked first
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    EXPECT_EQ(fatal([&] { link.open(c.port, c.data_bits, c.parity, c.speed); }), c.error)
        << c.port << " " << c.data_bits << " " << c.parity << " " << c.speed;
    EXPECT_TRUE(sim.device_events().empty());
    EXPECT_TRUE(sim.modem_control_writes().empty());
  }
  // A parity code other than 1 and 2 means none; parity with 7 data bits is allowed.
  for (const std::int16_t parity : {std::int16_t{3}, std::int16_t{-1}}) {
    SimPlatform sim;
    CallerLink(sim, dir_).open(1, 8, parity, 2400);
    EXPECT_EQ(sim.device_events().size(), 1U);
  }
  SimPlatform sim;
  CallerLink(sim, dir_).open(1, 7, 2, 2400);
  EXPECT_EQ(sim.device_events().size(), 1U);
}

TEST_F(CallerLinkTest, AnAbsentDeviceIsUnavailable) {
  sim_.set_device_present(1, false);
  EXPECT_EQ(fatal([&] { link_.open(1, 8, 0, 2400); }), "Device unavailable: " + com(1));
  // The port's presence is checked before the parity and the speed.
  EXPECT_EQ(fatal([&] { link_.open(1, 8, 1, 0); }), "Device unavailable: " + com(1));
  EXPECT_FALSE(link_.is_open());
}

TEST_F(CallerLinkTest, DeviceIsNamedInTheCaseItExistsIn) {
  std::ofstream(dir_ + "/COM1").put('\n');
  EXPECT_EQ(link_.device_path(1), dir_ + "/COM1");
  EXPECT_EQ(link_.device_path(2), dir_ + "/com2");
}

TEST_F(CallerLinkTest, OpenRaisesDtrAndRtsAndWaitsUpToTenSecondsForDsr) {
  // DSR rising at 9 s: the open succeeds then.
  sim_.set_dsr(1, false);
  sim_.after(9, [](SimPlatform& s) { s.set_dsr(1, true); });
  link_.open(1, 8, 0, 2400);
  EXPECT_EQ(sim_.now_seconds(), 9.0);
  EXPECT_THAT(writes_of(sim_), ElementsAre(ElementsAre(1, 1, 1)));
  EXPECT_EQ(sim_.modem_control_writes()[0].time, 0.0);
  EXPECT_TRUE(link_.is_open());

  // DSR low throughout: "Device timeout" after exactly 10 seconds, the device
  // given back.
  SimPlatform sim;
  sim.set_dsr(2, false);
  CallerLink link(sim, dir_);
  EXPECT_EQ(fatal([&] { link.open(2, 8, 0, 2400); }), "Device timeout: " + com(2));
  EXPECT_EQ(sim.now_seconds(), 10.0);
  EXPECT_THAT(sim.device_events(), ElementsAre("open com2 2400", "close com2"));
  EXPECT_FALSE(link.is_open());
}

TEST_F(CallerLinkTest, SendHandsTextOverUnchangedWhileCtsAndDsrAreHigh) {
  link_.open(1, 8, 0, 2400);
  const std::string text = "a\rb\nc\bd\te";
  link_.send(text);
  EXPECT_EQ(sim_.caller_received(1), text);

  // CTS low for half a second: the text waits for it and leaves whole.
  sim_.set_cts(1, false);
  sim_.after(0.5, [](SimPlatform& s) { s.set_cts(1, true); });
  link_.send("more");
  EXPECT_EQ(sim_.now_seconds(), 0.5);
  EXPECT_EQ(sim_.caller_received(1), text + "more");
}

TEST_F(CallerLinkTest, OutputNotAcceptedWithinOneSecondIsADeviceTimeout) {
  struct Case {
    const char* what;
    void (*stop)(SimPlatform&);
  };
  const Case cases[] = {
      {"CTS low", [](SimPlatform& s) { s.set_cts(1, false); }},
      {"DSR low", [](SimPlatform& s) { s.set_dsr(1, false); }},
      {"device takes nothing", [](SimPlatform& s) { s.set_taking_output(1, false); }},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, 2400);
    sim.after(2, c.stop);
    link.wait_seconds(3);
    const std::string long_text(SimPlatform::kOutputRoom + 10, 'x');
    EXPECT_EQ(fatal([&] { link.send(long_text); }), "Device timeout: " + com(1)) << c.what;
    EXPECT_EQ(sim.now_seconds(), 4.0) << c.what;
  }
}

TEST_F(CallerLinkTest, ModemControlIsChosenByTheExactTextOfLineTwo) {
  struct Case {
    std::string line2;
    int port;
  };
  for (const Case& c : {Case{"1", 1}, Case{"2", 2}, Case{"01", 2}, Case{" 1", 2}, Case{"", 2}}) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, 2400);
    link.choose_modem_control(c.line2);
    link.drop_dtr();
    link.raise_dtr();
    EXPECT_THAT(writes_of(sim), ElementsAre(ElementsAre(1, 1, 1), ElementsAre(c.port, 0, 0),
                                            ElementsAre(c.port, 1, 1)))
        << '"' << c.line2 << '"';
  }
}

TEST_F(CallerLinkTest, ModemControlOnAnAbsentDeviceShowsOneConsoleLineEachTime) {
  sim_.set_device_present(2, false);
  link_.open(1, 8, 0, 2400);
  link_.choose_modem_control("2");
  link_.drop_dtr();
  link_.raise_dtr();
  const std::string line = "Tolvane: no modem-control on " + com(2) + " (Device unavailable)\n";
  EXPECT_EQ(sim_.console_text(), line + line);
  EXPECT_THAT(writes_of(sim_), ElementsAre(ElementsAre(1, 1, 1)));
  // The open port's own writes reach it: nothing more is shown.
  link_.choose_modem_control("1");
  link_.drop_dtr();
  link_.close();
  EXPECT_EQ(sim_.console_text(), line + line);
}

TEST_F(CallerLinkTest, WithoutAChoiceDtrIsNeitherDroppedNorRaised) {
  link_.open_local_only();
  link_.drop_dtr();
  link_.raise_dtr();
  EXPECT_TRUE(sim_.modem_control_writes().empty());
}

TEST_F(CallerLinkTest, CloseLetsPendingOutputLeaveAndLeavesDtrRaised) {
  link_.open(1, 8, 0, 2400);
  sim_.set_taking_output(1, false);
  link_.send("Returning");
  sim_.after(0.75, [](SimPlatform& s) { s.set_taking_output(1, true); });
  link_.close();
  EXPECT_EQ(sim_.caller_received(1), "Returning");
  ASSERT_EQ(sim_.sent().size(), 1U);
  EXPECT_EQ(sim_.sent()[0].time, 0.75);
  EXPECT_THAT(writes_of(sim_), ElementsAre(ElementsAre(1, 1, 1), ElementsAre(1, 1, 0)));
  EXPECT_TRUE(sim_.dtr(1));
  EXPECT_FALSE(sim_.rts(1));
  EXPECT_THAT(sim_.device_events(), ElementsAre("open com1 2400", "close com1"));
  EXPECT_FALSE(link_.is_open());
  // Closed, the link sends nothing and closes nothing again.
  link_.send("x");
  link_.close();
  EXPECT_EQ(sim_.device_events().size(), 2U);
}

TEST_F(CallerLinkTest, CloseAfterTheHangUpOnTheOpenPortGivesUpAfterOneSecond) {
  link_.open(1, 8, 0, 2400);
  link_.choose_modem_control("1");
  link_.drop_dtr();
  // The modem has hung up and the line takes nothing more: sending neither
  // waits nor fails.
  sim_.set_taking_output(1, false);
  const std::string farewell(SimPlatform::kOutputRoom + 100, 'r');
  link_.send(farewell);
  EXPECT_EQ(sim_.now_seconds(), 0.0);
  link_.wait_seconds(2);
  link_.close();
  EXPECT_EQ(sim_.now_seconds(), 3.0);
  EXPECT_EQ(sim_.caller_received(), "");
  EXPECT_THAT(writes_of(sim_),
              ElementsAre(ElementsAre(1, 1, 1), ElementsAre(1, 0, 0), ElementsAre(1, 1, 0)));
  EXPECT_TRUE(sim_.dtr(1));
  EXPECT_THAT(sim_.device_events(), ElementsAre("open com1 2400", "close com1"));
}

TEST_F(CallerLinkTest, OutputAfterTheHangUpStillLeavesWhileTheDeviceTakesIt) {
  link_.open(1, 8, 0, 2400);
  link_.choose_modem_control("1");
  link_.drop_dtr();
  sim_.set_cts(1, false);  // no longer gates: the modem lines do not matter now
  link_.send("bye");
  EXPECT_EQ(sim_.caller_received(1), "bye");
  EXPECT_EQ(sim_.now_seconds(), 0.0);
}

TEST_F(CallerLinkTest, ReceiveWaitsForACharacterAndDiscardDropsEverythingWaiting) {
  link_.open(1, 8, 0, 2400);
  sim_.after(4, [](SimPlatform& s) { s.peer_sends_paced(1, "AB", 10); });
  EXPECT_FALSE(link_.input_pending());
  EXPECT_EQ(link_.receive_char(), 'A');
  EXPECT_EQ(sim_.now_seconds(), 4.0);
  EXPECT_EQ(link_.receive_char(), 'B');
  EXPECT_EQ(sim_.now_seconds(), 4.1);

  sim_.peer_sends(1, std::string(700, 'z'));
  EXPECT_TRUE(link_.input_pending());
  EXPECT_EQ(link_.receive_char(), 'z');
  link_.discard_input();
  EXPECT_FALSE(link_.input_pending());
  // Nothing will come: a test that waits here has a bug, and is told so.
  EXPECT_THROW(link_.receive_char(), sim::SimStalled);
}

TEST_F(CallerLinkTest, LineErrorsEndTheDoorAtTheNextTake) {
  struct Case {
    sim::LineError error;
    std::string text;
  };
  for (const Case& c : {Case{sim::LineError::kOverrun, "Device I/O error"},
                        Case{sim::LineError::kBreak, "Device I/O error"},
                        Case{sim::LineError::kLostInput, "Communication-buffer overflow"}}) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, 2400);
    sim.peer_sends(1, "x");
    sim.inject(1, c.error);
    EXPECT_EQ(fatal([&] { link.discard_input(); }), c.text + ": " + com(1));
  }
}

TEST_F(CallerLinkTest, WaitSecondsAdvancesExactlyTheRequestedTime) {
  struct Case {
    double seconds;
    double ends_at;
  };
  for (const Case& c : {Case{0, 0}, Case{-5, 0}, Case{NAN, 0}, Case{2.5, 2.5}, Case{15, 15},
                        Case{0.000000001, 0.000000001}}) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    sim.after(1, [](SimPlatform& s) { s.press_key("a"); });  // a key does not end the wait
    link.wait_seconds(c.seconds);
    EXPECT_EQ(sim.now_seconds(), c.ends_at) << c.seconds;
  }
  // Longer than the clock can count: it never ends, and does not overflow.
  SimPlatform sim;
  CallerLink link(sim, dir_);
  EXPECT_THROW(link.wait_seconds(1e30), sim::SimStalled);
}

}  // namespace
}  // namespace tolvane
