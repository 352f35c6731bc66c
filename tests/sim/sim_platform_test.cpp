// Tests of the simulated platform itself: the script's steps and triggers, the
// virtual clock and its wall clock, paced input, queued output, line errors,
// signals and stall detection. Every other test of the door trusts these.
#include "sim/sim_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fatal_error.h"

namespace tolvane::sim {
namespace {

using ::testing::ElementsAre;

// MonoTime counts nanoseconds here: 1.5 becomes 1,500,000,000, and the cast drops any fraction of
// a nanosecond. The result is a point on the virtual clock, which starts at 0, not a duration from
// now.
MonoTime at_seconds(double s) {
  return static_cast<MonoTime>(s * 1e9);
}

WaitFor serial_input() {
  WaitFor what;
  what.serial_input = true;
  return what;
}

WaitFor console_key() {
  WaitFor what;
  what.console_key = true;
  return what;
}

// The error text of the FatalError that `f` throws, or "no error".
template <typename F>
std::string fatal_text(F f) {
  // Only FatalError is turned into text. A SimStalled or SignalEnd passes through and fails the
  // test that called this.
  try {
    f();
  } catch (const FatalError& e) {
    return e.text();
  }
  return "no error";
}

// Each step counts its delay from the one before it: "login:" is complete at 3 s, so the first
// fires at 3 + 2 = 5 and the second at 5 + 1 = 6, which is when the console step gets armed.
TEST(SimPlatformTest, StepsFireAfterTheirTriggerAndOneAfterAnother) {
  SimPlatform sim;
  std::vector<double> fired;
  sim.when_caller_saw("login:", 2.0, [&](SimPlatform& s) { fired.push_back(s.now_seconds()); })
      .after(1.0, [&](SimPlatform& s) { fired.push_back(s.now_seconds()); })
      .when_console_shows("ready", 0.5, [&](SimPlatform& s) { fired.push_back(s.now_seconds()); });
  sim.serial().open("com1", 2400);
  // The trigger text is completed by a second write, three seconds later; the
  // console's "ready" shown before its step is armed does not count.
  sim.serial().write("log");
  // With nothing to watch, a wait just runs the clock to its deadline, firing the steps due on the
  // way.
  sim.wait_until(at_seconds(3), WaitFor{});
  sim.console().show("ready");
  sim.serial().write("in:");
  sim.wait_until(at_seconds(6.2), WaitFor{});
  EXPECT_THAT(fired, ElementsAre(5.0, 6.0));
  EXPECT_FALSE(sim.script_done());
  // The line end breaks off the first "rea", so the search has to get past a partial match to the
  // whole word. That is shown at 6.2 s, and the step fires at 6.2 + 0.5 = 6.7.
  sim.console().show("rea");
  sim.console().line_end();
  sim.console().show("ready");
  sim.wait_until(at_seconds(60), WaitFor{});
  EXPECT_THAT(fired, ElementsAre(5.0, 6.0, 6.7));
  EXPECT_TRUE(sim.script_done());
  EXPECT_EQ(sim.now_seconds(), 60.0);
}

TEST(SimPlatformTest, WaitsJumpToTheNextEventAndEndWhenAWatchedThingIsReady) {
  SimPlatform sim;
  // The delays add up to 5 s for the line change and 25 s for the first key. The last step has no
  // delay, so its key arrives at 25 s as well.
  sim.after(5, [](SimPlatform& s) { s.set_dsr(1, false); })
      .after(20, [](SimPlatform& s) { s.press_key("a"); })
      .after(0, [](SimPlatform& s) { s.press_key("\x7f"); });
  // A step that only changes modem lines does not end a wait for a key.
  sim.wait_until(kForever, console_key());
  EXPECT_EQ(sim.now_seconds(), 25.0);
  EXPECT_EQ(sim.console().read_key()->bytes, "a");
  // The console's Backspace key is read as code 8.
  EXPECT_EQ(sim.console().read_key()->bytes, "\b");
  // Reading with no key left gives an empty optional at once instead of waiting or stalling.
  EXPECT_FALSE(sim.console().read_key());
}

TEST(SimPlatformTest, AWaitForEverWithNothingToComeIsReportedAsAStall) {
  SimPlatform sim;
  sim.serial().open("com1", 2400);
  EXPECT_THROW(sim.wait_until(kForever, serial_input()), SimStalled);
  // A step whose trigger the door never meets cannot end the wait either.
  sim.when_caller_saw("never sent", 0, [](SimPlatform& s) { s.peer_sends(1, "x"); });
  EXPECT_THROW(sim.wait_until(kForever, serial_input()), SimStalled);
  // With a deadline the wait simply ends there.
  sim.wait_until(at_seconds(7), serial_input());
  // Deadlines are absolute, so the clock stands at 7 whatever was waited for before.
  EXPECT_EQ(sim.now_seconds(), 7.0);
}

TEST(SimPlatformTest, PacedInputArrivesOneCharacterAtATime) {
  SimPlatform sim;
  sim.serial().open("com1", 2400);
  sim.after(1, [](SimPlatform& s) { s.peer_sends_paced(1, "abc", 10); });
  std::vector<std::pair<double, std::string>> taken;
  while (taken.size() < 3) {
    // The next byte is 0.1 s away at 10 a second, so each wait ends with a single byte to read,
    // although the buffer has room for all three.
    sim.wait_until(kForever, serial_input());
    char buffer[16];
    const std::size_t n = sim.serial().read(buffer, sizeof buffer);
    taken.emplace_back(sim.now_seconds(), std::string(buffer, n));
  }
  EXPECT_THAT(taken, ElementsAre(std::pair{1.0, std::string("a")}, std::pair{1.1, std::string("b")},
                                 std::pair{1.2, std::string("c")}));
  EXPECT_FALSE(sim.serial().input_pending());
}

TEST(SimPlatformTest, OutputStaysQueuedWhileTheDeviceTakesNoneAndLeavesWhenItDoes) {
  SimPlatform sim;
  sim.serial().open("com2", 9600);
  sim.serial().write("hello");
  sim.set_taking_output(2, false);
  const std::string big(600, 'x');
  // Of the 600 bytes offered 512 are accepted. The return value is the only sign that 88 were
  // refused, and they are not sent later.
  EXPECT_EQ(sim.serial().write(big), SimPlatform::kOutputRoom);
  EXPECT_EQ(sim.serial().output_pending(), SimPlatform::kOutputRoom);
  EXPECT_EQ(sim.serial().write("y"), 0U);
  sim.after(2, [](SimPlatform& s) { s.set_taking_output(2, true); });
  WaitFor output;
  output.serial_output = true;
  sim.wait_until(kForever, output);
  EXPECT_EQ(sim.now_seconds(), 2.0);
  EXPECT_EQ(sim.serial().output_pending(), 0U);
  // Five characters at 9600 bit/s keep the line busy for about 5 ms, so the output released at 2 s
  // begins a new entry instead of continuing "hello".
  ASSERT_EQ(sim.sent().size(), 2U);
  EXPECT_EQ(sim.sent()[0].time, 0.0);
  EXPECT_EQ(sim.sent()[0].bytes, "hello");
  EXPECT_EQ(sim.sent()[1].time, 2.0);
  EXPECT_EQ(sim.sent()[1].bytes, std::string(SimPlatform::kOutputRoom, 'x'));
  EXPECT_EQ(sim.caller_received(2).size(), 5 + SimPlatform::kOutputRoom);
  EXPECT_EQ(sim.caller_received(1), "");

  // Discarded output never leaves.
  sim.set_taking_output(2, false);
  sim.serial().write("lost");
  sim.serial().discard_output();
  // The queue was emptied before the device takes output again, so nothing leaves and the total
  // stays at 5 + 512 = 517.
  sim.set_taking_output(2, true);
  EXPECT_EQ(sim.caller_received(2).size(), 5 + SimPlatform::kOutputRoom);
}

TEST(SimPlatformTest, LineErrorsSurfaceWhereTheRealDeviceReportsThem) {
  struct Case {
    LineError error;
    std::string text;
  };
  for (const Case& c :
       {Case{LineError::kOverrun, "Device I/O error"},
        Case{LineError::kFraming, "Device I/O error"}, Case{LineError::kBreak, "Device I/O error"},
        Case{LineError::kLostInput, "Communication-buffer overflow"}}) {
    // A fresh platform for each error, so that no input or error carries over from the case
    // before.
    SimPlatform sim;
    sim.serial().open("com1", 2400);
    sim.peer_sends(1, "ab");
    sim.inject(1, c.error);
    // A waiting line error neither throws here nor is used up; it stays for the read.
    EXPECT_TRUE(sim.serial().input_pending());
    char buffer[8];
    EXPECT_EQ(fatal_text([&] { sim.serial().read(buffer, 1); }), c.text);
    // Reported once; the characters are still there.
    EXPECT_EQ(std::string(buffer, sim.serial().read(buffer, sizeof buffer)), "ab");
  }
  // A hang-up needs its own run because it already ends the wait, without any read.
  SimPlatform sim;
  sim.serial().open("com1", 2400);
  sim.after(3, [](SimPlatform& s) { s.inject(1, LineError::kHangUp); });
  EXPECT_EQ(fatal_text([&] { sim.wait_until(kForever, serial_input()); }), "Device I/O error");
  EXPECT_EQ(sim.now_seconds(), 3.0);
  // The throw from the wait did not use the hang-up up: it is reported again until the device is
  // reopened.
  EXPECT_EQ(fatal_text([&] { sim.serial().input_pending(); }), "Device I/O error");
  // Opening the device again starts afresh.
  sim.serial().close();
  sim.serial().open("com1", 2400);
  EXPECT_FALSE(sim.serial().input_pending());
}

TEST(SimPlatformTest, SignalsEndAWaitUnlessHeldAndEndTheLastReleaseWhenPending) {
  SimPlatform sim;
  sim.hold_signals();
  sim.hold_signals();
  // The signal comes at 1 s while two holds are in force, so it stays pending and the wait runs on
  // to its deadline at 2 s.
  sim.after(1, [](SimPlatform& s) { s.raise_signal(15); });
  sim.wait_until(at_seconds(2), WaitFor{});
  EXPECT_EQ(sim.now_seconds(), 2.0);
  sim.release_signals();  // still held once
  // Caught by hand, not with EXPECT_THROW, so that the signal number can be checked.
  try {
    sim.release_signals();
    ADD_FAILURE() << "the last release did not end the door";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, 15);
  }
  // The hold count has dropped to 0 even though the release threw, so the next signal is not held.
  EXPECT_EQ(sim.holds(), 0);

  sim.after(4, [](SimPlatform& s) { s.raise_signal(1); });
  try {
    sim.wait_until(kForever, console_key());
    ADD_FAILURE() << "the wait did not end the door";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, 1);
  }
  EXPECT_EQ(sim.now_seconds(), 6.0);
}

TEST(SimPlatformTest, WallClockAdvancesWithTheVirtualClockAcrossMidnightAndMonths) {
  struct Case {
    WallClock start;
    double elapsed;
    WallClock expected;
  };
  // Hundredths are cut off, not rounded: 50 plus 49.9 shows as 99, and only the full 0.5 s turns
  // the year. February has 29 days in 2024 and 28 in 2023. The last case adds 86400 + 3600 + 60 +
  // 1.25 s, which moves every field from the day down by one and the hundredths by 25.
  const Case cases[] = {
      {{1999, 12, 31, 23, 59, 59, 50}, 0.5, {2000, 1, 1, 0, 0, 0, 0}},
      {{1999, 12, 31, 23, 59, 59, 50}, 0.499, {1999, 12, 31, 23, 59, 59, 99}},
      {{2024, 2, 28, 23, 59, 59, 99}, 0.01, {2024, 2, 29, 0, 0, 0, 0}},
      {{2023, 2, 28, 23, 0, 0, 0}, 3600, {2023, 3, 1, 0, 0, 0, 0}},
      {{2000, 1, 1, 10, 20, 30, 40}, 90061.25, {2000, 1, 2, 11, 21, 31, 65}},
  };
  for (const Case& c : cases) {
    SimPlatform sim;
    sim.set_wall_clock(c.start);
    sim.wait_until(at_seconds(c.elapsed), WaitFor{});
    const WallClock w = sim.wall_clock_now();
    // The fields go into vectors so that one comparison covers all seven and a failure prints them
    // together.
    const std::vector<int> got = {w.year, w.month, w.day, w.hour, w.minute, w.second, w.hundredths};
    const WallClock& e = c.expected;
    EXPECT_EQ(got,
              (std::vector<int>{e.year, e.month, e.day, e.hour, e.minute, e.second, e.hundredths}))
        << "after " << c.elapsed << " s";
  }
}

TEST(SimPlatformTest, DevicesAreFoundByTheirLastPathComponentInAnyCase) {
  SimPlatform sim;
  sim.serial().open("node/COM2", 19200);
  // At most one device can be open, so each is closed before the next is opened.
  sim.serial().close();
  sim.serial().open("node/Com1", 300);
  sim.serial().close();
  EXPECT_THAT(sim.device_events(),
              ElementsAre("open com2 19200", "close com2", "open com1 300", "close com1"));
  EXPECT_EQ(fatal_text([&] { sim.serial().open("node/com3", 2400); }), "Device unavailable");
  // Here "com1" is only a directory; the last component, "tty", names no device.
  EXPECT_EQ(fatal_text([&] { sim.serial().open("com1/tty", 2400); }), "Device unavailable");
  sim.set_device_present(2, false);
  EXPECT_EQ(fatal_text([&] { sim.serial().open("node/com2", 2400); }), "Device unavailable");

  // A modem-control write to an absent device is left undone and reported, as
  // the real platform reports it (the caller link names it on the console); one
  // to a present device is recorded with its time.
  EXPECT_FALSE(sim.serial().set_modem_control("node/com2", false, false));
  EXPECT_FALSE(sim.serial().set_modem_control("node/com3", false, false));
  sim.wait_until(at_seconds(1.5), WaitFor{});
  // No device is open at this point: modem control goes by path and does not need an open one.
  EXPECT_TRUE(sim.serial().set_modem_control("node/COM1", true, false));
  ASSERT_EQ(sim.modem_control_writes().size(), 1U);
  EXPECT_EQ(sim.modem_control_writes()[0].time, 1.5);
  EXPECT_EQ(sim.modem_control_writes()[0].port, 1);
  EXPECT_TRUE(sim.dtr(1));
  EXPECT_FALSE(sim.rts(1));
  // The refused writes are reported by their return value alone and put nothing on the console.
  EXPECT_EQ(sim.console_text(), "");
}

TEST(SimPlatformTest, ConsoleTranscriptShowsTypedBytesHarmlessly) {
  SimPlatform sim;
  sim.console().clear();
  sim.console().show("Hi");
  sim.console().line_end();
  sim.console().show_typed("a\x1b\x7f");
  sim.console().erase_left();
  sim.set_console_utf8(false);
  sim.console().show_typed("\x81");
  sim.console().show_path("/k\xc3\xb6ln\x1b");
  // Typed control bytes appear in caret form, ESC as ^[ and 127 as ^?. Once the console is not
  // UTF-8, each byte from 128 up becomes one '?', so the two-byte letter in the path gives two. In
  // a path ESC is written as \x1B instead.
  EXPECT_EQ(sim.console_text(), "<clear>Hi\na^[^?\b \b?/k??ln\\x1B");
}

}  // namespace
}  // namespace tolvane::sim
