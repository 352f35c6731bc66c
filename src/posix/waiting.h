// Waiting on Linux: the clocks, the door's one blocking call, and the
// terminating signals that can end it.
//
// A wait gathers the descriptors and wake-up times of the console and the serial
// device into a `WaitSet` and blocks in one ppoll on all of them. SIGHUP, SIGINT
// and SIGTERM are blocked everywhere else (`TerminatingSignals`), and their
// handler only records the signal, so a signal ends the door only at a wait or at
// the release of the last hold, where the door's own code turns it into SignalEnd
// and gives the terminal and the port back on the way out.
#pragma once

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>

#include "platform/platform.h"

namespace tolvane {

// The monotonic clock, in nanoseconds.
MonoTime read_monotonic_clock();
// The local date and time from the wall clock; a leap second reads as :59.
WallClock read_wall_clock();

// Where a descriptor's answer comes back in a WaitSet; nothing when it was not
// watched.
using WaitSlot = std::optional<std::size_t>;

// What one wait watches and when it wakes at the latest. Console input, console
// output and the serial device make three descriptors at most.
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
  // wake-up time has come or a signal arrives. False when ppoll failed, as it does
  // when a signal interrupts it.
  bool wait(const sigset_t& signal_mask);
  // The events that came back for a slot (0 for none).
  short returned(WaitSlot slot) const { return slot ? fds_[*slot].revents : short{0}; }

 private:
  std::array<pollfd, 3> fds_{};
  nfds_t count_ = 0;
  MonoTime now_;
  MonoTime wake_;
};

// The terminating signals SIGHUP, SIGINT and SIGTERM for the lifetime of the
// platform: blocked except inside a wait, recorded by their handler, and kept
// pending while held. Only one may exist at a time (the handler records into one
// process-wide slot).
class TerminatingSignals {
 public:
  // Blocks the terminating signals, installs the recording handler for them and
  // ignores SIGPIPE.
  TerminatingSignals();
  // Drops the signals that came after the door stopped watching, gives back the
  // original handlers, and leaves the terminating signals blocked.
  ~TerminatingSignals();
  TerminatingSignals(const TerminatingSignals&) = delete;
  TerminatingSignals& operator=(const TerminatingSignals&) = delete;

  // Holds nest; releasing the last hold throws SignalEnd for a signal that
  // arrived meanwhile.
  void hold() { ++hold_depth_; }
  void release();
  // The signal mask inside a wait: the terminating signals let through, unless
  // held.
  const sigset_t& mask_for_wait() const { return hold_depth_ > 0 ? blocked_mask_ : waiting_mask_; }
  // Throws SignalEnd for a recorded signal, unless held; the record is cleared.
  void throw_if_recorded();

 private:
  sigset_t blocked_mask_{};                 // the door's mask: the terminating signals blocked
  sigset_t waiting_mask_{};                 // the mask inside ppoll: the door's mask without them
  sigset_t original_mask_{};                // the mask the door found
  struct sigaction original_actions_[4]{};  // SIGHUP, SIGINT, SIGTERM, SIGPIPE
  int hold_depth_ = 0;
};

}  // namespace tolvane
