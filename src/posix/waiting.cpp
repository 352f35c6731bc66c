// The clocks, the one ppoll of a wait, and the terminating signals' handler,
// masks and holds.
#include "posix/waiting.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <vector>

namespace tolvane {

namespace {

// What the handlers recorded: the first terminating signal, the last stop
// signal, and whether SIGCONT came. The handlers only record; the door's own
// code acts on them at its next wait.
volatile std::sig_atomic_t g_recorded_signal = 0;
volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_continued = 0;

extern "C" void record_signal(int signal_number) {
  if (g_recorded_signal == 0)
    g_recorded_signal = signal_number;
}

extern "C" void record_stop(int signal_number) {
  g_stop_signal = signal_number;
}

extern "C" void record_continue(int) {
  g_continued = 1;
}

// The signals whose default action ends the process and that may be caught.
std::vector<int> terminating_signal_numbers() {
  std::vector<int> list = {SIGHUP,    SIGINT,  SIGTERM, SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGXCPU};
  // The C library keeps the first few real-time signals for itself; SIGRTMIN
  // is the first one a program may use.
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
    list.push_back(s);
  return list;
}

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Takes every handled signal that is pending while blocked (it arrived during a
// hold) and records it.
void take_pending_signals(const sigset_t& handled) {
  const timespec zero{0, 0};
  for (;;) {
    const int s = sigtimedwait(&handled, nullptr, &zero);
    if (s <= 0)
      return;
    if (s == SIGTSTP || s == SIGTTIN || s == SIGTTOU) {
      g_stop_signal = s;
    } else if (g_recorded_signal == 0) {
      g_recorded_signal = s;
    }
  }
}

bool ignored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// How much later than the timer ppoll's own time-out is set.
constexpr MonoTime kTimerBackstopNanos = 5'000'000;  // 5 ms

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

WaitTimer::WaitTimer() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}

WaitTimer::~WaitTimer() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool WaitTimer::arm(MonoTime at) {
  if (fd_ < 0)
    return false;
  at = std::max<MonoTime>(at, 1);  // 0 would disarm it
  // A timer armed for the same time either has not fired (the wait is before
  // that time) or its expiry is due anyway, so it needs no new setting.
  if (armed_at_ == at)
    return true;
  armed_at_.reset();
  itimerspec setting{};
  setting.it_value = to_timespec(at);
  ++settings_;
  // Setting the timer also clears an expiry of its last setting not yet read.
  if (timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr) != 0)
    return false;
  armed_at_ = at;
  return true;
}

bool WaitSet::wait(const sigset_t& signal_mask, WaitTimer& timer) {
  timespec timeout{};
  const timespec* timeout_ptr = nullptr;
  if (wake_ != kForever) {
    MonoTime left = std::max<MonoTime>(0, wake_ - now_);
    if (left > 0 && timer.arm(wake_)) {
      watch(timer.fd(), POLLIN);
      // ppoll's own time-out stays, a little later than the timer, so that the
      // wait ends even if the timer never fires.
      left += kTimerBackstopNanos;
    }
    timeout = to_timespec(left);
    timeout_ptr = &timeout;
  }
  // Even a deadline already passed goes through ppoll: a signal waiting since
  // the last wait is delivered here.
  return ppoll(fds_.data(), count_, timeout_ptr, &signal_mask) >= 0;
}

// ---- Terminating signals ---------------------------------------------------

void TerminatingSignals::install(int signal_number, void (*handler)(int), sigset_t& into) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  Saved saved{signal_number, {}};
  if (sigaction(signal_number, &action, &saved.action) == 0) {
    saved_.push_back(saved);
    sigaddset(&into, signal_number);
  }
}

TerminatingSignals::TerminatingSignals() {
  sigemptyset(&handled_);
  // Blocked from the start, let through only inside ppoll; a signal the host
  // ignored is left ignored, as the host meant it.
  sigset_t candidates;
  sigemptyset(&candidates);
  for (int s : terminating_signal_numbers())
    sigaddset(&candidates, s);
  for (int s : kStopSignals)
    sigaddset(&candidates, s);
  sigaddset(&candidates, SIGCONT);
  sigprocmask(SIG_BLOCK, &candidates, &original_mask_);

  for (int s : terminating_signal_numbers()) {
    if (!ignored(s))
      install(s, record_signal, handled_);
  }
  for (int s : kStopSignals) {
    if (!ignored(s))
      install(s, record_stop, handled_);
  }
  sigset_t continue_set;
  sigemptyset(&continue_set);
  install(SIGCONT, record_continue, continue_set);

  // A console on a pipe whose reader has gone must not end the door: the
  // caller's session matters more than the sysop's screen. The write fails
  // with EPIPE instead, and the console counts as gone. A write beyond the
  // file-size limit fails with EFBIG and is reported, instead of ending the door.
  for (int s : {SIGPIPE, SIGXFSZ}) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    Saved saved{s, {}};
    if (sigaction(s, &ignore, &saved.action) == 0)
      saved_.push_back(saved);
  }

  // Signals the host left ignored were blocked above only for the moment.
  blocked_mask_ = original_mask_;
  waiting_mask_ = original_mask_;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&handled_, s) == 1 || s == SIGCONT) {
      sigaddset(&blocked_mask_, s);
      sigdelset(&waiting_mask_, s);
    }
  }
  held_mask_ = blocked_mask_;
  sigdelset(&held_mask_, SIGCONT);
  sigprocmask(SIG_SETMASK, &blocked_mask_, nullptr);
}

TerminatingSignals::~TerminatingSignals() {
  // Signals that came after the door stopped watching are dropped: the door is
  // ending anyway, and giving them to the original handlers now could end the
  // process with another status than the one the door chose.
  take_pending_signals(handled_);
  g_recorded_signal = 0;
  g_stop_signal = 0;
  g_continued = 0;
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
    sigaction(it->signal_number, &it->action, nullptr);
  // The handled signals stay blocked: one that arrives between here and the end
  // of the process (a host that keeps signalling, a slow exit) stays pending
  // instead of ending it with another status than the door's own.
  sigset_t mask = original_mask_;
  for (int s = 1; s < NSIG; ++s) {
    if (sigismember(&handled_, s) == 1)
      sigaddset(&mask, s);
  }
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
  take_pending_signals(handled_);
  throw_if_recorded();
}

int TerminatingSignals::take_stop() {
  if (hold_depth_ > 0)
    return 0;
  const int s = g_stop_signal;
  g_stop_signal = 0;
  return s;
}

bool TerminatingSignals::take_continued() {
  const bool continued = g_continued != 0;
  g_continued = 0;
  return continued;
}

void TerminatingSignals::stop_process(int stop_signal) {
  // The default action of the stop signal, for this one delivery: raised while
  // blocked, then let through alone. The process stops inside sigprocmask and
  // goes on from there when it is continued.
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  struct sigaction handler {};
  sigaction(stop_signal, &stop_default, &handler);
  raise(stop_signal);
  sigset_t only_stop = blocked_mask_;
  sigdelset(&only_stop, stop_signal);
  sigprocmask(SIG_SETMASK, &only_stop, nullptr);
  sigprocmask(SIG_SETMASK, &blocked_mask_, nullptr);
  sigaction(stop_signal, &handler, nullptr);
  g_stop_signal = 0;
}

}  // namespace tolvane
