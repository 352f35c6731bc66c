// The platform seam: what the door needs from the machine beyond plain files.
//
// Three interfaces make the seam. `Platform` holds the monotonic and wall
// clocks, the one blocking wait and the holding of the terminating signals, and
// hands out the other two: the local `Console` (platform/console.h) and the
// `SerialDevice` the caller's modem is on (platform/serial_device.h). The
// platform owns both because its wait watches both at once, and because at the
// end they are given back in a fixed order: the console restored first, then
// the serial devices and their locks, the signals' handlers last.
//
// Two implementations exist: `PosixPlatform` (posix/) for the real door, and
// `SimPlatform` (tests/sim) with a virtual clock that jumps from event to event,
// a scripted caller and modem, and a recorded console.
//
// The rules of the caller link (which port, which speeds, the 1-second output
// rule, the 10-second DSR wait, the close that gives up) live above the seam in
// caller_io/, where the simulation exercises them. Below it are the machine's
// own mechanics, some of them several system calls deep (opening a serial
// device resolves its link, refuses the door's own terminal, takes the port's
// lock and sets the line). Errors that end the door are thrown by the
// implementation as the door's fatal error, with the text an operation's
// contract names and the device's path; only the terminating signals have a
// type of the seam's own, `SignalEnd`.
//
// This header and the two beside it include nothing of the project.
#pragma once

#include <cstdint>

namespace tolvane {

class Console;
class SerialDevice;

// A reading of the monotonic clock in nanoseconds. Only differences mean anything;
// every wait and time-out of the door is measured on it.
using MonoTime = std::int64_t;
inline constexpr MonoTime kNanosPerSecond = 1'000'000'000;
inline constexpr MonoTime kForever = INT64_MAX;

// The local date and time of day, as the wall clock gives it.
struct WallClock {
  int year = 2000;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // 0..99
};

// What `Platform::wait_until` wakes up for, besides its deadline.
struct WaitFor {
  bool console_key = false;    // a key can be read from the console
  bool serial_input = false;   // a received character waits on the serial device
  bool serial_output = false;  // the serial device can take more output
  bool modem_lines = false;    // DSR or CTS may have changed (re-read them)
};

// The terminating signals (SIGHUP, SIGINT, SIGTERM) surface as this exception
// from a wait, or from `release_signals` when one arrived while they were held.
// `DoorDriver::run` turns it into exit status 128 plus the signal's number after
// giving the terminal and the port back.
struct SignalEnd {
  int signal_number = 0;
};

// What the caller link does in a wait it does not make itself (a file lock's
// retries): it hands queued output on to the serial device, and narrows the
// wait to when it can hand more. It never throws.
class OutputFeeder {
 public:
  virtual void feed(MonoTime& deadline, WaitFor& what) = 0;

 protected:
  ~OutputFeeder() = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The feeder of the waits made through wait_feeding; none at first. The
  // caller link sets itself while it has output queued.
  void set_output_feeder(OutputFeeder* feeder) { feeder_ = feeder; }
  OutputFeeder* output_feeder() const { return feeder_; }
  // wait_until, with the feeder's work before and after it: for the door's
  // waits outside the caller link, so that queued output keeps leaving.
  void wait_feeding(MonoTime deadline, WaitFor what) {
    if (feeder_ != nullptr)
      feeder_->feed(deadline, what);
    wait_until(deadline, what);
    if (feeder_ != nullptr) {
      MonoTime after = deadline;
      WaitFor again = what;
      feeder_->feed(after, again);
    }
  }

  // The monotonic clock now.
  virtual MonoTime monotonic_now() = 0;
  // The local date and time now.
  virtual WallClock wall_clock_now() = 0;

  // Blocks until something named in `what` may be ready, or the deadline on the
  // monotonic clock has passed (it may return early; callers loop). Never spins.
  // Throws SignalEnd when a terminating signal arrives while signals are not held.
  virtual void wait_until(MonoTime deadline, const WaitFor& what) = 0;
  // From here until the matching release, terminating signals stay pending (a
  // file write, the commit). Holds nest.
  virtual void hold_signals() = 0;
  // Ends a hold. Releasing the last one throws SignalEnd when a signal arrived
  // meanwhile.
  virtual void release_signals() = 0;

  // The local console, owned by the platform for as long as it lives.
  virtual Console& console() = 0;
  // The serial device the caller's modem is on, owned by the platform for as
  // long as it lives.
  virtual SerialDevice& serial() = 0;

 private:
  OutputFeeder* feeder_ = nullptr;
};

}  // namespace tolvane
