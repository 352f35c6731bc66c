// Tests of the terminating signals and the clocks on the real machine: a signal
// ends a wait unless held, the last release ends the door for a signal that came
// meanwhile, the signals stay blocked after the platform is gone, the wall
// clock is the local time, and the wait's timer is set once for waits that
// share a deadline.
#include "posix/waiting.h"
#include "support/pipe.h"
#include "support/pipe_console.h"
#include "support/time_used.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace tolvane {
namespace {

using test_support::PipeConsole;
using test_support::seconds_since;

TEST(PosixSignals, EndTheWaitUnlessHeld) {
  PipeConsole console;
  PosixPlatform& p = console.platform;

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);  // blocked: stays pending until the wait
  const auto start = std::chrono::steady_clock::now();
  try {
    p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{});
    ADD_FAILURE() << "no SignalEnd";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, SIGTERM);
  }
  EXPECT_LT(seconds_since(start), 1.0);

  p.hold_signals();
  p.hold_signals();
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  p.wait_until(p.monotonic_now() + 50'000'000, WaitFor{});  // held: the wait goes on
  p.release_signals();                                      // still held once
  try {
    p.release_signals();
    ADD_FAILURE() << "no SignalEnd at the last release";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, SIGINT);
  }
  p.wait_until(p.monotonic_now(), WaitFor{});  // taken once: nothing left
}

TEST(PosixSignals, TerminatingSignalsStayBlockedAfterTheEnd) {
  sigset_t before;
  sigprocmask(SIG_BLOCK, nullptr, &before);
  {
    PipeConsole console;
    sigset_t during;
    sigprocmask(SIG_BLOCK, nullptr, &during);
    EXPECT_TRUE(sigismember(&during, SIGHUP));
    EXPECT_TRUE(sigismember(&during, SIGTERM));
  }
  sigset_t after;
  sigprocmask(SIG_BLOCK, nullptr, &after);
  // The rest of the mask is given back ...
  EXPECT_EQ(sigismember(&after, SIGWINCH), sigismember(&before, SIGWINCH));
  // ... but a terminating signal that comes after the door has ended stays
  // pending instead of ending the process with another status than the door's.
  for (int sig : {SIGHUP, SIGINT, SIGTERM})
    EXPECT_TRUE(sigismember(&after, sig));
  ASSERT_EQ(raise(SIGTERM), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGTERM));
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  const timespec zero{0, 0};
  EXPECT_EQ(sigtimedwait(&term, nullptr, &zero), SIGTERM);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

TEST(PosixSignals, EveryCatchableEndingSignalIsHandledUnlessTheHostIgnoredIt) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &before), 0);
  // The fault signals' handlers as the process has them (a sanitizer build
  // installs its own): the door leaves them so.
  struct sigaction segv_before {};
  sigaction(SIGSEGV, nullptr, &segv_before);
  struct sigaction xfsz_before {};
  sigaction(SIGXFSZ, nullptr, &xfsz_before);
  const std::vector<int> handled = {SIGHUP,    SIGINT,   SIGTERM, SIGQUIT, SIGUSR1,   SIGALRM,
                                    SIGVTALRM, SIGPROF,  SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU,
                                    SIGRTMIN,  SIGRTMAX, SIGTSTP, SIGTTIN, SIGTTOU};
  // Ignored by the host: left ignored. The fault signals keep their default
  // action, SIGPIPE and SIGXFSZ are ignored.
  const std::vector<int> not_handled = {SIGUSR2, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,   SIGTRAP,
                                        SIGSYS,  SIGABRT, SIGPIPE, SIGXFSZ, SIGWINCH, SIGCHLD};
  const auto handler_of = [](int sig) {
    struct sigaction action {};
    sigaction(sig, nullptr, &action);
    return action.sa_handler;
  };
  std::map<int, void (*)(int)> handler_before;
  for (const auto& list : {handled, not_handled}) {
    for (int sig : list)
      handler_before[sig] = handler_of(sig);
  }
  // Handled by the door: a handler of its own, neither the one the process had
  // nor a default or ignoring disposition.
  const auto door_handles = [&](int sig) {
    const auto now = handler_of(sig);
    return now != handler_before[sig] && now != SIG_DFL && now != SIG_IGN;
  };
  {
    TerminatingSignals signals;
    for (int sig : handled)
      EXPECT_TRUE(door_handles(sig)) << strsignal(sig);
    for (int sig : not_handled)
      EXPECT_FALSE(door_handles(sig)) << strsignal(sig);
    struct sigaction now {};
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGXFSZ, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, segv_before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGXFSZ, nullptr, &after);
  EXPECT_EQ(after.sa_handler, xfsz_before.sa_handler);
  sigaction(SIGUSR2, &before, nullptr);
}

TEST(PosixSignals, SigquitAndARealTimeSignalEndTheWaitLikeSigterm) {
  for (const int sig : {SIGQUIT, SIGUSR1, SIGRTMIN + 1}) {
    PipeConsole console;
    PosixPlatform& p = console.platform;
    ASSERT_EQ(kill(getpid(), sig), 0);
    try {
      p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{});
      ADD_FAILURE() << "no SignalEnd for " << sig;
    } catch (const SignalEnd& end) {
      EXPECT_EQ(end.signal_number, sig);
    }
  }
}

TEST(PosixClock, WallClockIsTheLocalTime) {
  PipeConsole console;
  const time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  const WallClock w = console.platform.wall_clock_now();
  EXPECT_EQ(w.year, local.tm_year + 1900);
  EXPECT_EQ(w.month, local.tm_mon + 1);
  EXPECT_EQ(w.day, local.tm_mday);
  EXPECT_GE(w.hundredths, 0);
  EXPECT_LE(w.hundredths, 99);
  const MonoTime a = console.platform.monotonic_now();
  console.platform.wait_until(a + 20'000'000, WaitFor{});
  EXPECT_GE(console.platform.monotonic_now() - a, 20'000'000);
}

// Waits that end early (a descriptor is ready) and come back for the same
// deadline leave the timer as it is; the last still ends at the deadline, never
// before it, and a new deadline sets the timer again.
TEST(PosixWait, TheTimerIsSetOnceForWaitsThatShareADeadline) {
  test_support::Pipe ready;
  ASSERT_EQ(::write(ready.fds[1], "k", 1), 1);
  sigset_t mask;
  sigemptyset(&mask);
  WaitTimer timer;
  ASSERT_GE(timer.fd(), 0);
  const MonoTime deadline = read_monotonic_clock() + 100'000'000;
  for (int i = 0; i < 3; ++i) {
    WaitSet set(deadline, read_monotonic_clock());
    const WaitSlot slot = set.watch(ready.fds[0], POLLIN);
    ASSERT_TRUE(set.wait(mask, timer));
    EXPECT_NE(set.returned(slot) & POLLIN, 0);
  }
  EXPECT_EQ(timer.settings(), 1);
  while (read_monotonic_clock() < deadline) {
    WaitSet set(deadline, read_monotonic_clock());
    ASSERT_TRUE(set.wait(mask, timer));
  }
  EXPECT_EQ(timer.settings(), 1);

  const MonoTime later = read_monotonic_clock() + 20'000'000;
  WaitSet set(later, read_monotonic_clock());
  ASSERT_TRUE(set.wait(mask, timer));
  EXPECT_GE(read_monotonic_clock(), later);
  EXPECT_EQ(timer.settings(), 2);
}

}  // namespace
}  // namespace tolvane
