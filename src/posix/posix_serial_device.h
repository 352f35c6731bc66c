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
//
// Before its first open a device is claimed: a link that leads to the door's own
// console or controlling terminal is refused, naming which; so is a device that
// another process holds by flock (posix/device_flock.h) or by UUCP lock file
// (posix/uucp_lock.h). The device's lock files are then taken, and its flock at
// the first open, before any change to its settings; both are kept until the
// device is given back at the end of the run, across the callback's close and
// re-open. A modem-control write leaves alone a device that another process
// holds in either way, or whose lock cannot be judged.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/serial_device.h"
#include "posix/uucp_lock.h"
#include "posix/waiting.h"

namespace tolvane {

// A console line of the serial device's own, whole, its paths as the machine
// spells them.
using SerialNote = std::function<void(std::string_view line)>;

class PosixSerialDevice final : public SerialDevice {
 public:
  // `console_in` and `console_out` are the door's console, which no `com` link
  // may lead to; locks go to `lock_directory` (empty: the system has none);
  // `note` shows the device's console lines.
  PosixSerialDevice(int console_in, int console_out, std::string lock_directory, SerialNote note);
  // Gives the devices back as `give_back` does, without a console to tell.
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  // The seam's serial device (platform/serial_device.h); errors are thrown as
  // FatalError naming the device.
  bool present(const std::string& device_path) override;
  void open(const std::string& device_path, int speed) override;
  void close() override;
  ModemLines modem_lines() override;
  [[nodiscard]] bool set_modem_control(const std::string& device_path, bool dtr, bool rts) override;
  std::size_t write(std::string_view bytes) override;
  std::size_t output_pending() override;
  void discard_output() override;
  bool input_pending() override;
  std::size_t read(char* buffer, std::size_t max) override;

  // Whether a device is open now.
  bool is_open() const { return fd_ >= 0; }

  // Closes the open device and every descriptor kept for modem control, giving
  // up on output still queued there, then removes the locks the door created;
  // a lock that cannot be removed is named in a console line.
  void give_back();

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
  // Resolves the link, refuses the door's own console or controlling terminal
  // and a device another process holds by flock or by lock file, and takes the
  // device's lock files; gives the resolved path. Done once per device.
  std::string claim(const std::string& device_path);
  // Takes the claimed device's flock on `fd`, just opened, unless it is
  // shared or already held; refuses the device (closing `fd`) when another
  // open file of it holds the flock.
  void take_flock(const std::string& device, const std::string& device_path, int fd);
  // Whether a modem-control write may reach the device behind `device_path`: it
  // is not the door's own console, and no process other than the door or a
  // trusted ancestor holds its flock or its lock files.
  bool may_control(const std::string& device_path);
  void note(const std::string& line) const;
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
  int console_in_;
  int console_out_;
  std::string lock_directory_;
  SerialNote note_;
  // What the door holds of a device it has claimed.
  struct Claim {
    // Its lock files, the device's own name first (posix/uucp_lock.h).
    std::vector<UucpLock> locks;
    // An ancestor holds the device's flock: the door takes none.
    bool flock_shared = false;
    // The descriptor that holds the door's flock from the first open on.
    int flock_fd = -1;
  };
  // Every device the door has claimed, by resolved path.
  std::map<std::string, Claim> locks_;
};

}  // namespace tolvane
