// The serial device on Linux: the `com1`/`com2` device the caller's modem is on,
// normally a real serial adapter, in tests a pseudo-terminal.
//
// The device is opened raw with termios, without becoming the controlling
// terminal and without waiting for carrier; its modem lines are read and written
// with ioctl; bytes move without blocking; and the driver's line-error counters
// are compared at every read, so an overrun or a break ends the door at the take
// that follows it. Besides the descriptor for I/O, one descriptor of each device
// the door has touched stays open until the end of the run, so that closing the
// port is never the device's last close and later modem-control writes find the
// device as the door left it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "posix/waiting.h"

namespace tolvane {

class PosixSerialDevice {
 public:
  PosixSerialDevice() = default;
  // Closes the open device and every descriptor kept for modem control, giving
  // up on output still queued there.
  ~PosixSerialDevice();
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  // The operations of the seam's serial device (platform/platform.h), with the
  // same contracts and errors.
  bool present(const std::string& device_path);
  void open(const std::string& device_path, int speed);
  void close();
  bool is_open() const { return fd_ >= 0; }
  ModemLines modem_lines();
  [[nodiscard]] bool set_modem_control(const std::string& device_path, bool dtr, bool rts);
  std::size_t write(std::string_view bytes);
  std::size_t output_pending();
  void discard_output();
  bool input_pending();
  std::string read(std::size_t max);

  // ---- Taking part in a wait --------------------------------------------
  // Watches the open device for what `what` asks of it, and wakes in time to
  // look at the modem lines again when they are waited for.
  WaitSlot watch(WaitSet& set, const WaitFor& what);
  // "Device I/O error" when the wait found the device hung up or failing.
  void after_wait(const WaitSet& set, WaitSlot slot);

 private:
  // Driver counters of line errors (TIOCGICOUNT), as far as the door uses them.
  struct LineErrorCounts {
    int overrun = 0;
    int frame = 0;
    int brk = 0;
    int buf_overrun = 0;
  };

  [[noreturn]] void fail_open_device(std::string_view text);
  void check_line_errors();
  // The descriptor that keeps `path` open for modem-control writes, opening it
  // when needed; -1 when the device is absent or no terminal.
  int control_fd(const std::string& path);

  int fd_ = -1;
  std::string path_;
  // Cleared at the first TIOCMGET that the open device answers with ENOTTY or
  // EINVAL (a pseudo-terminal): its DSR and CTS count as high from then on.
  bool has_modem_lines_ = true;
  std::optional<LineErrorCounts> error_baseline_;
  std::map<std::string, int> control_fds_;
};

}  // namespace tolvane
