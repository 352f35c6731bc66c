// Tests of the real platform's wait, where its parts meet: it blocks until the
// deadline without spinning while it watches the console, the serial device and
// the modem lines together, and wakes at once for a key.
#include "posix/posix_platform.h"
#include "support/pipe_console.h"
#include "support/pty.h"
#include "support/time_used.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace tolvane {
namespace {

using test_support::cpu_seconds;
using test_support::PipeConsole;
using test_support::Pty;
using test_support::seconds_since;

TEST(PosixWait, BlocksUntilTheDeadlineWithoutSpinning) {
  Pty pty;
  PipeConsole console;
  PosixPlatform& p = console.platform;
  p.serial().open(pty.slave_path, 2400);
  for (const bool modem_lines : {false, true}) {
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const MonoTime deadline = p.monotonic_now() + 300'000'000;
    while (p.monotonic_now() < deadline) {
      p.wait_until(deadline,
                   WaitFor{.console_key = true, .serial_input = true, .modem_lines = modem_lines});
    }
    EXPECT_GE(seconds_since(start), 0.3);
    // A spinning wait would use the whole 300 ms; a blocking one next to none.
    EXPECT_LT(cpu_seconds() - cpu_before, 0.05) << "modem_lines=" << modem_lines;
  }
}

TEST(PosixWait, WakesForAKeyAtOnce) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(console.in.fds[1], "k", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{.console_key = true});
  typist.join();
  EXPECT_LT(seconds_since(start), 1.0);
  const auto key = p.console().read_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes, "k");
}

}  // namespace
}  // namespace tolvane
