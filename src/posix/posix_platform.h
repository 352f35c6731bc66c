// The real platform: the door on a Linux machine.
//
// `PosixPlatform` implements the seam with three parts, each in files of its
// own: the local console (posix/console.h: termios of standard input, the
// non-blocking output queue, keys, code page 437 output), the serial device
// (posix/serial_device.h: open, line settings, modem lines, bytes, line-error
// counters), and waiting (posix/waiting.h: the clocks, the one ppoll, the
// terminating signals). This class only joins them: a wait asks the console and
// the device what to watch, blocks once, and lets each take what it found.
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

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "posix/console.h"
#include "posix/serial_device.h"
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

  // Whether console text is translated from code page 437 to UTF-8 (the locale's
  // character set is UTF-8).
  bool console_utf8() const { return console_.utf8(); }

  MonoTime monotonic_now() override { return read_monotonic_clock(); }
  WallClock wall_clock_now() override { return read_wall_clock(); }
  void wait_until(MonoTime deadline, const WaitFor& what) override;
  void hold_signals() override { signals_.hold(); }
  void release_signals() override { signals_.release(); }

  void console_clear() override { console_.clear(); }
  void console_show(std::string_view pc_text) override { console_.show(pc_text); }
  void console_show_typed(std::string_view caller_bytes) override {
    console_.show_typed(caller_bytes);
  }
  void console_show_path(std::string_view path) override { console_.show_path(path); }
  void console_line_end() override { console_.line_end(); }
  void console_show_line(std::string_view pc_text) override { console_.show_line(pc_text); }
  void console_erase_left() override { console_.erase_left(); }
  std::optional<Key> console_read_key() override { return console_.read_key(); }
  void console_restore() override { console_.restore(); }

  void serial_open(const std::string& device_path, int speed) override {
    serial_.open(device_path, speed);
  }
  bool serial_device_present(const std::string& device_path) override {
    return serial_.present(device_path);
  }
  void serial_close() override { serial_.close(); }
  bool serial_is_open() const override { return serial_.is_open(); }
  ModemLines serial_modem_lines() override { return serial_.modem_lines(); }
  [[nodiscard]] bool serial_set_modem_control(const std::string& device_path, bool dtr,
                                              bool rts) override {
    return serial_.set_modem_control(device_path, dtr, rts);
  }
  std::size_t serial_write(std::string_view bytes) override { return serial_.write(bytes); }
  std::size_t serial_output_pending() override { return serial_.output_pending(); }
  void serial_discard_output() override { serial_.discard_output(); }
  bool serial_input_pending() override { return serial_.input_pending(); }
  std::string serial_read(std::size_t max) override { return serial_.read(max); }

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
