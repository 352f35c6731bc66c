// Waiting on Linux: the clocks, the door's one blocking call, and the
// terminating signals that can end it.
//
// A wait gathers the descriptors and wake-up times of the console and the serial
// device into a `WaitSet` and blocks in one ppoll on all of them. The signals the
// door handles are blocked everywhere else (`TerminatingSignals`), and their
// handlers only record the signal, so a signal ends the door only at a wait or at
// the release of the last hold, where the door's own code turns it into SignalEnd
// and gives the terminal and the port back on the way out.
#pragma once

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace tolvane {

// The monotonic clock, in nanoseconds.
MonoTime read_monotonic_clock();
// The local date and time from the wall clock; a leap second reads as :59.
WallClock read_wall_clock();

// Where a descriptor's answer comes back in a WaitSet; nothing when it was not
// watched.
using WaitSlot = std::optional<std::size_t>;

// An absolute timer on the monotonic clock (a timerfd), watched in every wait
// with a wake-up time. ppoll's own time-out ends up to a thousandth of its
// length late (the kernel's slack); the timer fires within a few microseconds
// of its time, so a 2-second wait ends within a millisecond, never early.
class WaitTimer {
 public:
  WaitTimer();
  ~WaitTimer();
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  // Arms the timer for the monotonic time `at`; false when there is no timer
  // (the wait then relies on ppoll's time-out alone). A timer already armed for
  // `at` is left as it is: one wait after another for the same deadline (a key
  // at a time under one answer's time-out) costs no system call here.
  bool arm(MonoTime at);
  int fd() const { return fd_; }
  // How many times the timer has been set (for tests and benchmarks).
  long settings() const { return settings_; }

 private:
  int fd_ = -1;
  // The time the timer is armed for, once set.
  std::optional<MonoTime> armed_at_;
  long settings_ = 0;
};

// What one wait watches and when it wakes at the latest. Console input, console
// output, the serial device and the timer make four descriptors at most.
class WaitSet {
 public:
  // A wait that ends at `deadline` at the latest (kForever: no time-out); `now`
  // is the monotonic time that wake-ups after an interval are measured from.
  WaitSet(MonoTime deadline, MonoTime now) : now_(now), wake_(deadline) {}

  MonoTime now() const { return now_; }
  // Watches `fd` for `events` (POLLIN, POLLOUT).
  WaitSlot watch(int fd, short events);
  // Wakes at `t` at the latest.
  void wake_by(MonoTime t) { wake_ = std::min(wake_, t); }
  // Blocks in ppoll with `signal_mask` until a watched descriptor is ready, the
  // wake-up time has come (told by `timer`, armed for it) or a signal arrives.
  // False when ppoll failed, as it does when a signal interrupts it.
  bool wait(const sigset_t& signal_mask, WaitTimer& timer);
  // The events that came back for a slot (0 for none).
  short returned(WaitSlot slot) const { return slot ? fds_[*slot].revents : short{0}; }

 private:
  std::array<pollfd, 4> fds_{};
  nfds_t count_ = 0;
  MonoTime now_;
  MonoTime wake_;
};

// The signals of the door's lifetime. Every signal whose default action ends the
// process and that a program may catch (SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU and the
// real-time signals) is a terminating signal; the job-control stops SIGTSTP,
// SIGTTIN and SIGTTOU ask the door to give the console back and stop; SIGCONT
// tells it it runs again. All of them are blocked except inside a wait, their
// handlers only record, and a hold keeps them pending (a file write, the
// commit). One the host had ignored when it started the door stays ignored.
// SIGPIPE is ignored (a console that has gone is ignored), and so is SIGXFSZ, so
// that a write beyond the file-size limit fails and is reported. The fault
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) keep their
// default action. Only one may exist at a time (the handlers record into
// process-wide slots).
class TerminatingSignals {
 public:
  TerminatingSignals();
  // Drops the signals that came after the door stopped watching, gives back the
  // original handlers, and leaves the handled signals blocked.
  ~TerminatingSignals();
  TerminatingSignals(const TerminatingSignals&) = delete;
  TerminatingSignals& operator=(const TerminatingSignals&) = delete;

  // Holds nest; releasing the last hold throws SignalEnd for a terminating
  // signal that arrived meanwhile.
  void hold() { ++hold_depth_; }
  void release();
  bool held() const { return hold_depth_ > 0; }
  // The signal mask inside a wait: the handled signals let through, unless held
  // (SIGCONT is always let through).
  const sigset_t& mask_for_wait() const { return hold_depth_ > 0 ? held_mask_ : waiting_mask_; }
  // Throws SignalEnd for a recorded terminating signal, unless held; the record
  // is cleared.
  void throw_if_recorded();

  // ---- Job control --------------------------------------------------------
  // The stop signal recorded since the last call (0 for none), unless held.
  int take_stop();
  // Whether SIGCONT came since the last call.
  bool take_continued();
  // Stops the process as `stop_signal` would by default; returns once it has
  // been continued. Terminating signals stay blocked meanwhile.
  void stop_process(int stop_signal);

 private:
  struct Saved {
    int signal_number;
    struct sigaction action;
  };
  void install(int signal_number, void (*handler)(int), sigset_t& into);

  sigset_t handled_{};        // the terminating and stop signals the door handles
  sigset_t blocked_mask_{};   // the door's mask: the handled signals and SIGCONT blocked
  sigset_t waiting_mask_{};   // inside ppoll: the door's mask without them
  sigset_t held_mask_{};      // inside ppoll while held: without SIGCONT only
  sigset_t original_mask_{};  // the mask the door found
  std::vector<Saved> saved_;  // the dispositions the door found, to give back
  int hold_depth_ = 0;
};

}  // namespace tolvane
