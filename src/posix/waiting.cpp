// The clocks, the one ppoll of a wait, and the terminating signals' handler,
// masks and holds.
#include "posix/waiting.h"

#include <time.h>

#include <csignal>

namespace tolvane {

namespace {

// The terminating signal the handler recorded, 0 for none. The handler only
// records; the door's own code turns it into SignalEnd at its next wait.
volatile std::sig_atomic_t g_recorded_signal = 0;

extern "C" void record_signal(int signal_number) {
  if (g_recorded_signal == 0)
    g_recorded_signal = signal_number;
}

constexpr std::array<int, 3> kTerminatingSignals = {SIGHUP, SIGINT, SIGTERM};

sigset_t terminating_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kTerminatingSignals)
    sigaddset(&set, s);
  return set;
}

// Takes a terminating signal that is pending while blocked (it arrived during a
// hold) and records it.
void take_pending_signal() {
  const sigset_t set = terminating_set();
  const timespec zero{0, 0};
  const int s = sigtimedwait(&set, nullptr, &zero);
  if (s > 0 && g_recorded_signal == 0)
    g_recorded_signal = s;
}

timespec to_timespec(MonoTime ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / kNanosPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
  return ts;
}

}  // namespace

// ---- Clocks ----------------------------------------------------------------

MonoTime read_monotonic_clock() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<MonoTime>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

WallClock read_wall_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  WallClock w;
  w.year = local.tm_year + 1900;
  w.month = local.tm_mon + 1;
  w.day = local.tm_mday;
  w.hour = local.tm_hour;
  w.minute = local.tm_min;
  w.second = std::min(local.tm_sec, 59);  // a leap second reads as :59
  w.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return w;
}

// ---- The wait --------------------------------------------------------------

WaitSlot WaitSet::watch(int fd, short events) {
  const std::size_t slot = count_++;
  fds_[slot] = {fd, events, 0};
  return slot;
}

bool WaitSet::wait(const sigset_t& signal_mask) {
  timespec timeout{};
  const timespec* timeout_ptr = nullptr;
  if (wake_ != kForever) {
    timeout = to_timespec(std::max<MonoTime>(0, wake_ - now_));
    timeout_ptr = &timeout;
  }
  // Even a deadline already passed goes through ppoll: a signal waiting since
  // the last wait is delivered here.
  return ppoll(fds_.data(), count_, timeout_ptr, &signal_mask) >= 0;
}

// ---- Terminating signals ---------------------------------------------------

TerminatingSignals::TerminatingSignals() {
  // Blocked from now on, let through only inside ppoll.
  const sigset_t terminating = terminating_set();
  sigprocmask(SIG_BLOCK, &terminating, &original_mask_);
  blocked_mask_ = original_mask_;
  waiting_mask_ = original_mask_;
  for (int s : kTerminatingSignals) {
    sigaddset(&blocked_mask_, s);
    sigdelset(&waiting_mask_, s);
  }
  struct sigaction action {};
  action.sa_handler = record_signal;
  action.sa_mask = terminating;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &action, &original_actions_[i]);
  }
  // A console on a pipe whose reader has gone must not end the door: the
  // caller's session matters more than the sysop's screen. The write fails
  // with EPIPE instead, and the console counts as gone.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &original_actions_[3]);
}

TerminatingSignals::~TerminatingSignals() {
  // Signals that came after the door stopped watching are dropped: the door is
  // ending anyway, and giving them to the original handlers now could end the
  // process with another status than the one the door chose.
  for (;;) {
    const sigset_t set = terminating_set();
    const timespec zero{0, 0};
    if (sigtimedwait(&set, nullptr, &zero) <= 0)
      break;
  }
  g_recorded_signal = 0;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &original_actions_[i], nullptr);
  }
  sigaction(SIGPIPE, &original_actions_[3], nullptr);
  // The terminating signals stay blocked: one that arrives between here and the
  // end of the process (a host that keeps signalling, a slow exit) stays pending
  // instead of ending it with another status than the door's own.
  sigset_t mask = original_mask_;
  for (int sig : kTerminatingSignals)
    sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void TerminatingSignals::throw_if_recorded() {
  if (hold_depth_ > 0 || g_recorded_signal == 0)
    return;
  const int s = g_recorded_signal;
  g_recorded_signal = 0;
  throw SignalEnd{s};
}

void TerminatingSignals::release() {
  if (hold_depth_ == 0)
    return;
  if (--hold_depth_ > 0)
    return;
  take_pending_signal();
  throw_if_recorded();
}

}  // namespace tolvane
