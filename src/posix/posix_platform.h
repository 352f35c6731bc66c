// The real platform: the door on a Linux machine.
//
// `PosixPlatform` implements the seam with three parts, each in files of its
// own: the local console (posix/posix_console.h: termios of standard input, the
// non-blocking output queue, keys, code page 437 output), the serial device
// (posix/posix_serial_device.h: open, line settings, modem lines, bytes, line-error
// counters), and waiting (posix/waiting.h: the clocks, the one ppoll, the
// terminating signals). The console and the device implement their interfaces
// themselves and are handed out as they are; this class owns them, gives them
// back in order, and joins them in the wait: it asks the console and the device
// what to watch, blocks once, and lets each take what it found.
//
// Ground rules kept throughout:
//   - nothing blocks except `wait_until`, which blocks in one ppoll on every
//     descriptor the door is waiting for, with the deadline as its timeout;
//   - terminating signals are blocked except inside that ppoll, and their
//     handlers only record the signal; the wait turns it into SignalEnd;
//   - console output is queued and written without blocking; text the console
//     has not taken for 10 seconds is dropped, so a stalled screen never holds
//     up the caller;
//   - the console's terminal mode and descriptor flags are given back on every
//     way out.
#pragma once

#include <string>

#include "platform/platform.h"
#include "posix/posix_console.h"
#include "posix/posix_serial_device.h"
#include "posix/waiting.h"

namespace tolvane {

class PosixPlatform : public Platform {
 public:
  // The console on standard input and output.
  PosixPlatform();
  // The console on the given descriptors (tests hand in a pseudo-terminal or a
  // pipe). The descriptors stay owned by the caller.
  PosixPlatform(int console_in, int console_out);
  // As above, with the serial ports' locks in `lock_directory` instead of the
  // system's lock directory (empty: no lock directory).
  PosixPlatform(int console_in, int console_out, std::string lock_directory);
  // Gives the console back, then the serial devices with their locks.
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  MonoTime monotonic_now() override { return read_monotonic_clock(); }
  WallClock wall_clock_now() override { return read_wall_clock(); }
  void wait_until(MonoTime deadline, const WaitFor& what) override;
  void hold_signals() override { signals_.hold(); }
  void release_signals() override { signals_.release(); }
  // The concrete parts, so that a test can ask what only they know (whether a
  // device is open, whether the console is UTF-8).
  PosixConsole& console() override { return console_; }
  PosixSerialDevice& serial() override { return serial_; }

 private:
  // Acts on a stop signal or SIGCONT the wait let through.
  void follow_job_control();

  // Built in this order and given back in the reverse one: the signals are
  // blocked before the console's mode changes, and at the end the console is
  // restored first, then the devices are closed, and the signals' handlers go
  // last, once nothing of the door is left to give back.
  TerminatingSignals signals_;
  WaitTimer timer_;
  PosixSerialDevice serial_;
  PosixConsole console_;
};

}  // namespace tolvane
