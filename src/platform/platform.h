// The platform seam: the one abstract interface of the door.
//
// Everything the door needs from the machine beyond plain files goes through
// `Platform`: the monotonic and wall clocks, blocking waits, the local console,
// the serial device the caller's modem is on, its modem-control lines, and the
// terminating signals. Two implementations exist: `PosixPlatform` (termios,
// ioctl, ppoll, iconv; posix/posix_platform.h) for the real door, and
// `SimPlatform` (tests/sim) with a virtual clock that jumps from event to event,
// a scripted caller and modem, and a recorded console.
//
// The seam is deliberately thin: the rules of the caller link (which port, which
// speeds, the 1-second output rule, the 10-second DSR wait, the close that gives
// up) live above it in caller_io/, where the simulation exercises them, and each
// operation here maps onto one or two system calls.
//
// Three mappings of the door's classic design are deliberate:
//   - fatal file and port errors are one exception type, `FatalError`
//     (common/fatal_error.h), thrown where the error happens and caught once at
//     the top by `DoorDriver::run`;
//   - the common exit returns the exit status to `main` instead of ending the
//     process itself;
//   - this seam has a real and a simulated implementation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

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

// A key from the local console: one character, or two for an extended key
// (function, cursor and similar keys), whose first character is code 0.
struct Key {
  std::string bytes;
};

// The modem's status lines as the serial device reports them. A device without
// modem lines (a pseudo-terminal), and the serial device while none is open,
// report none: DSR and CTS then count as high, and carrier detect is unknown,
// never high, so that it can show neither a call nor its end.
struct ModemLines {
  bool present = false;  // the device has modem lines, and these are their states
  bool dsr = true;
  bool cts = true;
  bool dcd = false;  // carrier detect: high while the modem has a call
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

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Clock -------------------------------------------------------------
  virtual MonoTime monotonic_now() = 0;
  virtual WallClock wall_clock_now() = 0;

  // ---- Waiting -----------------------------------------------------------
  // Blocks until something named in `what` may be ready, or the deadline on the
  // monotonic clock has passed (it may return early; callers loop). Never spins.
  // Throws SignalEnd when a terminating signal arrives while signals are not held.
  virtual void wait_until(MonoTime deadline, const WaitFor& what) = 0;
  // While held, terminating signals stay pending (a file write, the commit).
  // Holds nest. Releasing the last hold ends the door at once (SignalEnd) when a
  // signal arrived meanwhile.
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;

  // ---- Local console -----------------------------------------------------
  virtual void console_clear() = 0;
  // The door's own text, in the PC character set; shown without a line end.
  virtual void console_show(std::string_view pc_text) = 0;
  // What a caller typed (an echoed piece), shown in a harmless form: control
  // characters as a caret and a letter, and on a console that is not UTF-8 the
  // bytes 128 to 255 as '?'.
  virtual void console_show_typed(std::string_view caller_bytes) = 0;
  // A path of this machine, which is in the locale's own character set: shown
  // byte for byte, without the translation from the PC character set.
  virtual void console_show_path(std::string_view path) = 0;
  virtual void console_line_end() = 0;
  // The door's own text followed by a line end, handed to the console at once
  // (one write where the terminal takes it).
  virtual void console_show_line(std::string_view pc_text) = 0;
  // The erase of a backspace: backspace, blank, backspace.
  virtual void console_erase_left() = 0;
  // A key, without waiting; nothing when none is waiting. The console's
  // Backspace key (127) comes back as code 8.
  virtual std::optional<Key> console_read_key() = 0;
  // Gives the console back as the door found it (input mode, pending output
  // flushed within its bound). Safe to call more than once; failures ignored.
  virtual void console_restore() = 0;

  // ---- Serial device -----------------------------------------------------
  // At most one device is open at a time. Paths are the `com1`/`com2` links the
  // caller link resolved. Errors are thrown as FatalError naming the device.

  // Opens the device raw, 8 data bits, no parity, 1 stop bit, at `speed` bits per
  // second (one of the listed speeds), without becoming the controlling terminal,
  // without waiting for carrier and with hang-up-on-close off; discards whatever
  // the device holds. "Device unavailable" when the device is absent, a dangling
  // link or not a terminal.
  virtual void serial_open(const std::string& device_path, int speed) = 0;
  // Whether the device exists on the machine (a character device, links
  // followed), without opening it: the first check of an open.
  virtual bool serial_device_present(const std::string& device_path) = 0;
  // Closes the open device as it is: no modem line is changed, pending output is
  // not waited for (the caller link does that first).
  virtual void serial_close() = 0;
  virtual bool serial_is_open() const = 0;
  // The open device's modem lines; none (`present` false) for a device without
  // them and when no device is open.
  virtual ModemLines serial_modem_lines() = 0;
  // Raises or lowers DTR and RTS of a device, as a modem-control register write
  // does: on the open device when `device_path` is the open one, else on that
  // device opened for the moment. False when the device is absent or cannot be
  // opened: it is left alone, and telling the sysop is the caller's part.
  [[nodiscard]] virtual bool serial_set_modem_control(const std::string& device_path, bool dtr,
                                                      bool rts) = 0;
  // Hands bytes to the device without blocking; gives how many it took.
  virtual std::size_t serial_write(std::string_view bytes) = 0;
  // Bytes handed to the device that have not left it yet.
  virtual std::size_t serial_output_pending() = 0;
  virtual void serial_discard_output() = 0;
  // Whether a received character waits. "Device I/O error" when the device has
  // hung up or reports an error.
  virtual bool serial_input_pending() = 0;
  // Takes up to `max` received characters without waiting. A new overrun, framing
  // error or break since the last take is "Device I/O error", input the driver
  // dropped is "Communication-buffer overflow".
  virtual std::string serial_read(std::size_t max) = 0;
};

}  // namespace tolvane
