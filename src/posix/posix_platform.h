// The real platform: the door on a Linux machine.
//
// `PosixPlatform` maps the seam onto termios, ioctl, ppoll, iconv, the
// monotonic and wall clocks and signal masks. The local console is the door's
// standard input and output (or two descriptors a test hands in); the serial
// device is the `com1`/`com2` link the caller link resolved, normally a symlink
// to a real serial adapter, in tests a pseudo-terminal.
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

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "common/console_text.h"
#include "platform/platform.h"

namespace tolvane {

// How long console output may wait for the console to take it before it is
// dropped.
inline constexpr MonoTime kConsoleStallLimit = 10 * kNanosPerSecond;

class PosixPlatform : public Platform {
 public:
  // The console on standard input and output.
  PosixPlatform();
  // The console on the given descriptors (tests hand in a pseudo-terminal or a
  // pipe). The descriptors stay owned by the caller.
  PosixPlatform(int console_in, int console_out);
  ~PosixPlatform() override;
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Whether console text is translated from code page 437 to UTF-8 (the locale's
  // character set is UTF-8).
  bool console_utf8() const { return utf8_console_; }

  MonoTime monotonic_now() override;
  WallClock wall_clock_now() override;
  void wait_until(MonoTime deadline, const WaitFor& what) override;
  void hold_signals() override;
  void release_signals() override;

  void console_clear() override;
  void console_show(std::string_view pc_text) override;
  void console_show_typed(std::string_view caller_bytes) override;
  void console_show_path(std::string_view path) override;
  void console_line_end() override;
  void console_erase_left() override;
  std::optional<Key> console_read_key() override;
  void console_restore() override;

  void serial_open(const std::string& device_path, int speed) override;
  bool serial_device_present(const std::string& device_path) override;
  void serial_close() override;
  bool serial_is_open() const override { return serial_fd_ >= 0; }
  ModemLines serial_modem_lines() override;
  [[nodiscard]] bool serial_set_modem_control(const std::string& device_path, bool dtr,
                                              bool rts) override;
  std::size_t serial_write(std::string_view bytes) override;
  std::size_t serial_output_pending() override;
  void serial_discard_output() override;
  bool serial_input_pending() override;
  std::string serial_read(std::size_t max) override;

 private:
  // Driver counters of line errors (TIOCGICOUNT), as far as the door uses them.
  struct LineErrorCounts {
    int overrun = 0;
    int frame = 0;
    int brk = 0;
    int buf_overrun = 0;
  };

  void queue_console(std::string_view bytes);
  // Writes queued console text as far as the console takes it now; drops it
  // when the console has taken nothing for kConsoleStallLimit or has gone.
  void flush_console();
  // Reads whatever the console has sent and decodes it into keys.
  void read_console_input();
  void decode_console_keys();
  std::optional<MonoTime> escape_deadline() const;
  void throw_if_signalled();
  [[noreturn]] void fail_serial(std::string_view text);
  void check_line_errors();
  // The descriptor that keeps `path` open for modem-control writes, opening it
  // when needed; -1 when the device is absent or no terminal.
  int control_fd(const std::string& path);
  void close_serial_descriptors();

  int console_in_;
  int console_out_;
  bool console_in_is_tty_ = false;
  bool console_out_is_tty_ = false;
  std::optional<termios> saved_termios_;
  int saved_in_flags_ = -1;
  int saved_out_flags_ = -1;
  bool console_restored_ = false;
  bool console_in_ended_ = false;
  // Whether a wait has polled the console's input yet. Until then a key read
  // looks at the input itself; afterwards only a wait that saw it readable
  // reads it, which saves a system call on every pass of the line input.
  bool console_in_polled_ = false;
  // Cleared at the first TIOCMGET that the open device answers with ENOTTY or
  // EINVAL (a pseudo-terminal): its DSR and CTS count as high from then on.
  bool serial_has_modem_lines_ = true;
  bool console_out_gone_ = false;
  bool utf8_console_ = false;
  void* iconv_ = nullptr;  // iconv_t from code page 437 to UTF-8, when the console is UTF-8
  std::string console_queue_;
  MonoTime console_progress_at_ = 0;  // when the console last took text (or text was queued)
  ConsoleKeyDecoder decoder_;
  MonoTime last_console_byte_at_ = 0;
  std::deque<Key> keys_;

  sigset_t blocked_mask_{};                 // the door's mask: the terminating signals blocked
  sigset_t waiting_mask_{};                 // the mask inside ppoll: the door's mask without them
  sigset_t original_mask_{};                // the mask the door found
  struct sigaction original_actions_[4]{};  // SIGHUP, SIGINT, SIGTERM, SIGPIPE
  int hold_depth_ = 0;

  int serial_fd_ = -1;
  std::string serial_path_;
  std::optional<LineErrorCounts> error_baseline_;
  std::map<std::string, int> control_fds_;
};

}  // namespace tolvane
