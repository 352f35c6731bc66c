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
#include "common/files.h"
#include "sim/sim_platform.h"
#include "support/child_process.h"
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

// The line time of `characters` at `speed` bit/s, 10 bits each.
double line_seconds(std::size_t characters, int speed = 2400) {
  return static_cast<double>(characters) * 10 / speed;
}

// How many characters had left the device by virtual time `t`, at `speed`.
std::size_t left_by(const SimPlatform& sim, double t, int speed = 2400) {
  std::size_t count = 0;
  double at = 0;
  for (const sim::SentBytes& s : sim.sent()) {
    // An entry is one unbroken stretch: its characters leave one a character
    // time apart from its start.
    for (std::size_t i = 0; i < s.bytes.size(); ++i) {
      at = s.time + line_seconds(i, speed);
      if (at <= t + 1e-9) {
        ++count;
      }
    }
  }
  return count;
}

TEST_F(CallerLinkTest, SendQueuesTheTextUnchangedAndReturnsAtOnce) {
  link_.open(1, 8, 0, 2400);
  const std::string text = "a\rb\nc\bd\te";
  link_.send(text);
  EXPECT_EQ(sim_.now_seconds(), 0.0);
  // The first piece leaves at once, the rest once it has had its line time.
  EXPECT_EQ(sim_.caller_received(1), text.substr(0, 8));
  link_.wait_seconds(1);
  EXPECT_EQ(sim_.caller_received(1), text);
  ASSERT_EQ(sim_.sent().size(), 1U);  // one unbroken stretch of output

  // CTS low for half a second: the send still returns at once, the queued
  // text waits for CTS and then leaves whole.
  sim_.set_cts(1, false);
  sim_.after(0.5, [](SimPlatform& s) { s.set_cts(1, true); });
  link_.send("more");
  EXPECT_EQ(sim_.now_seconds(), 1.0);
  link_.wait_seconds(1);
  EXPECT_EQ(sim_.caller_received(1), text + "more");
  EXPECT_EQ(sim_.sent().back().time, 1.5);
}

TEST_F(CallerLinkTest, OutputLeavesInPiecesPacedByTheLineTime) {
  struct Case {
    int speed;
    std::size_t piece;
  };
  for (const Case& c : {Case{2400, 8}, Case{300, 1}, Case{19200, 64}, Case{75, 1}}) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, static_cast<std::int16_t>(c.speed));
    const std::string text(200, 'p');
    link.send(text);
    link.wait_seconds(line_seconds(200, c.speed) + 1);
    EXPECT_EQ(sim.caller_received(1), text) << c.speed;
    // Never ahead of the line: by any moment, no more than one piece beyond
    // what the line could have carried.
    for (double t = 0; t < line_seconds(200, c.speed); t += line_seconds(1, c.speed)) {
      const auto line_carried = static_cast<std::size_t>(t * c.speed / 10 + 1e-6);
      EXPECT_LE(left_by(sim, t, c.speed), line_carried + c.piece) << c.speed << " at " << t;
    }
  }
}

TEST_F(CallerLinkTest, CtsOrDsrFallingMidTextStopsTheOutputWithinAPiece) {
  for (const bool cts : {true, false}) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, 2400);
    const std::string text(300, 't');
    const auto lower = [cts](SimPlatform& s, bool high) {
      cts ? s.set_cts(1, high) : s.set_dsr(1, high);
    };
    sim.after(0.5, [&](SimPlatform& s) { lower(s, false); });
    sim.after(0.8, [&](SimPlatform& s) { lower(s, true); });
    link.send(text);
    link.wait_seconds(3);
    EXPECT_EQ(sim.caller_received(1), text) << cts;
    // Nothing was handed over while the line was low.
    for (const sim::SentBytes& s : sim.sent()) {
      EXPECT_FALSE(s.time > 0.5 && s.time < 0.8) << cts << " at " << s.time;
    }
    EXPECT_LE(left_by(sim, 0.8 - 1e-6), static_cast<std::size_t>(0.5 * 240) + 8) << cts;
  }
}

TEST_F(CallerLinkTest, ACharacterWaitingOverASecondForRoomInTheFullQueueIsADeviceTimeout) {
  struct Case {
    const char* what;
    void (*stop)(SimPlatform&);
    double fails_at;
  };
  // The queue fills at 3 s. A device that takes nothing takes two pieces first
  // (its own count of what it holds bounds the third).
  const Case cases[] = {
      {"CTS low", [](SimPlatform& s) { s.set_cts(1, false); }, 4.0},
      {"DSR low", [](SimPlatform& s) { s.set_dsr(1, false); }, 4.0},
      {"device takes nothing", [](SimPlatform& s) { s.set_taking_output(1, false); },
       4.0 + line_seconds(8)},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, 2400);
    sim.after(2, c.stop);
    link.wait_seconds(3);
    const std::string long_text(kTransmitQueue + 100, 'x');
    EXPECT_EQ(fatal([&] { link.send(long_text); }), "Device timeout: " + com(1)) << c.what;
    EXPECT_NEAR(sim.now_seconds(), c.fails_at, 1e-6) << c.what;
  }
  // A text that fits the queue only waits: held output is no error.
  SimPlatform sim;
  CallerLink link(sim, dir_);
  link.open(1, 8, 0, 2400);
  sim.set_cts(1, false);
  sim.after(5, [](SimPlatform& s) { s.set_cts(1, true); });
  link.send(std::string(kTransmitQueue, 'y'));
  EXPECT_EQ(sim.now_seconds(), 0.0);
  link.wait_seconds(5 + line_seconds(kTransmitQueue) + 1);
  EXPECT_EQ(sim.caller_received(1), std::string(kTransmitQueue, 'y'));
  // Falling in the middle of a text longer than the queue: the timeout a
  // second after the last character found room.
  SimPlatform mid;
  CallerLink mid_link(mid, dir_);
  mid_link.open(1, 8, 0, 2400);
  mid.after(1, [](SimPlatform& s) { s.set_cts(1, false); });
  EXPECT_EQ(fatal([&] { mid_link.send(std::string(2000, 'z')); }), "Device timeout: " + com(1));
  EXPECT_GE(mid.now_seconds(), 2.0 - 1e-6);
  EXPECT_LE(mid.now_seconds(), 2.0 + line_seconds(8));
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

TEST_F(CallerLinkTest, CloseDrainsASlowLineWholeBeforeItsRegisterWrite) {
  // Four 200-character lines with their line ends at 300 bit/s: 27 seconds of
  // output, every byte of it out before the close touches DTR or RTS.
  link_.open(1, 8, 0, 300);
  std::string notice;
  for (int i = 0; i < 4; ++i) {
    const std::string line = std::string(200, static_cast<char>('a' + i)) + "\r\n";
    link_.send(line);
    notice += line;
  }
  // The send returned once the last line was queued: 296 characters after the
  // queue first filled.
  EXPECT_NEAR(sim_.now_seconds(), line_seconds(notice.size() - kTransmitQueue, 300), 0.05);
  link_.close();
  EXPECT_EQ(sim_.caller_received(1), notice);
  const ModemControlWrite& close = sim_.modem_control_writes().back();
  EXPECT_TRUE(close.dtr);
  EXPECT_FALSE(close.rts);
  EXPECT_GE(close.time, line_seconds(notice.size(), 300));
  EXPECT_LE(close.time, line_seconds(notice.size() + 3, 300));
}

TEST_F(CallerLinkTest, CloseGivesUpOnlyOnLinesLowOverASecondOrOutputPastItsLineTime) {
  struct Case {
    const char* what;
    double low_for;  // CTS low from 0.1 s for this long
    bool all_left;   // every byte left before the register write
  };
  for (const Case& c : {Case{"CTS low 0.9 s", 0.9, true}, Case{"CTS low 1.5 s", 1.5, false}}) {
    SimPlatform sim;
    CallerLink link(sim, dir_);
    link.open(1, 8, 0, 2400);
    const std::string text(200, 'c');
    link.send(text);
    sim.after(0.1, [](SimPlatform& s) { s.set_cts(1, false); });
    sim.after(c.low_for, [](SimPlatform& s) { s.set_cts(1, true); });
    link.close();
    EXPECT_EQ(sim.caller_received(1) == text, c.all_left) << c.what;
    EXPECT_THAT(writes_of(sim), ElementsAre(ElementsAre(1, 1, 1), ElementsAre(1, 1, 0))) << c.what;
    if (!c.all_left) {
      // Given up just over a second after CTS fell, the rest discarded.
      EXPECT_NEAR(sim.modem_control_writes().back().time, 1.1, 0.05) << c.what;
    }
  }
}

TEST_F(CallerLinkTest, CloseAfterTheHangUpGivesUpOnOutputPastItsLineTimeAndASecond) {
  link_.open(1, 8, 0, 2400);
  link_.choose_modem_control("1");
  link_.drop_dtr();
  // The modem has hung up and the line takes nothing more: sending neither
  // waits nor fails, and the queue has no bound.
  sim_.set_taking_output(1, false);
  const std::string farewell(kTransmitQueue + 100, 'r');
  link_.send(farewell);
  EXPECT_EQ(sim_.now_seconds(), 0.0);
  link_.wait_seconds(2);
  link_.close();
  // Nothing has moved since the close began: it allows the line time of all
  // of it and a second.
  EXPECT_NEAR(sim_.now_seconds(), 2 + line_seconds(farewell.size()) + 1, 1e-6);
  EXPECT_EQ(sim_.caller_received(), "");
  EXPECT_THAT(writes_of(sim_),
              ElementsAre(ElementsAre(1, 1, 1), ElementsAre(1, 0, 0), ElementsAre(1, 1, 0)));
  EXPECT_TRUE(sim_.dtr(1));
  EXPECT_THAT(sim_.device_events(), ElementsAre("open com1 2400", "close com1"));
}

TEST_F(CallerLinkTest, QueuedOutputKeepsLeavingWhileTheDoorWaitsForAFileLock) {
  // Another node holds the log for a second while the door has a text queued:
  // the text leaves meanwhile, paced as ever.
  const std::string path = dir_ + "/shared.log";
  std::ofstream(path) << "x";
  test_support::LockHolder other_node(path, F_WRLCK);
  link_.open(1, 8, 0, 2400);
  const std::string text(100, 'w');
  link_.send(text);
  sim_.after(1, [&](SimPlatform&) { other_node.release(); });
  const File log = open_for_appending(path);
  append_record(sim_, log, "entry\r\n", "tolvane/write/test");
  EXPECT_GE(sim_.now_seconds(), 1.0);
  EXPECT_EQ(sim_.caller_received(1), text);
  ASSERT_EQ(sim_.sent().size(), 1U);  // one unbroken stretch at the line's pace
  link_.close();
  // A link destroyed is no longer the platform's feeder.
  {
    CallerLink other(sim_, dir_);
    other.open(2, 8, 0, 2400);
    other.send("z");
    EXPECT_EQ(sim_.output_feeder(), &other);
  }
  EXPECT_EQ(sim_.output_feeder(), nullptr);
}

TEST_F(CallerLinkTest, AbandonDiscardsTheQueueAndEndsWithTheClosesRegisterWrite) {
  link_.open(1, 8, 0, 2400);
  link_.send(std::string(300, 'q'));
  link_.abandon();
  EXPECT_EQ(sim_.now_seconds(), 0.0);
  EXPECT_EQ(sim_.caller_received(1), std::string(8, 'q'));
  EXPECT_THAT(writes_of(sim_), ElementsAre(ElementsAre(1, 1, 1), ElementsAre(1, 1, 0)));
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
