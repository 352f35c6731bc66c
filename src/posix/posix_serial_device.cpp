// The serial device: the claim before its first open (the console check and
// the lock), its open and line settings, the modem lines, non-blocking bytes
// both ways, the line-error counters, and the descriptors kept for modem
// control.
#include "posix/posix_serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/fatal_error.h"
#include "posix/device_flock.h"

namespace tolvane {

namespace {

// Modem lines cannot be polled; a wait for them looks again this often.
constexpr MonoTime kModemLinePollNanos = 10'000'000;

bool no_such_ioctl(int e) {
  return e == ENOTTY || e == EINVAL;
}

std::optional<speed_t> termios_speed(int speed) {
  switch (speed) {
    case 75:
      return B75;
    case 110:
      return B110;
    case 150:
      return B150;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      return std::nullopt;
  }
}

// Asks the driver to hand received bytes over at once (ASYNC_LOW_LATENCY, which
// a user may set): a USB adapter otherwise holds them for its latency timer
// (16 ms on an FTDI chip), and a caller's key would wait that long for its
// echo. A device that has no such setting (a pseudo-terminal) is left alone.
void ask_low_latency(int fd) {
  serial_struct serial{};
  constexpr int kLowLatency = ASYNC_LOW_LATENCY;
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & kLowLatency) != 0)
    return;
  serial.flags |= kLowLatency;
  ioctl(fd, TIOCSSERIAL, &serial);
}

std::optional<serial_icounter_struct> read_counters(int fd) {
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0)
    return std::nullopt;
  return counts;
}

// The device behind a link, every link on the way followed; nothing when the
// link or its target does not exist.
std::optional<std::string> resolved_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return std::nullopt;
  std::string device(resolved);
  std::free(resolved);
  return device;
}

// The device numbers of a terminal descriptor: the one of the file it was
// opened by, and the one of the terminal behind it (TIOCGDEV), which differ for
// /dev/tty and /dev/console.
void add_terminal_devices(int fd, std::vector<dev_t>& devices) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
    devices.push_back(st.st_rdev);
  unsigned int encoded = 0;
  if (ioctl(fd, TIOCGDEV, &encoded) == 0) {
    // The kernel's 32-bit encoding: minor bits 0-7 and 20-31, major bits 8-19.
    devices.push_back(
        makedev((encoded >> 8) & 0xfffu, (encoded & 0xffu) | ((encoded >> 12) & 0xfff00u)));
  }
}

// Why the character device `device` is the door's own terminal: its console
// (its descriptors, when they are terminals) or its controlling terminal;
// nothing when it is neither.
std::optional<std::string> own_terminal_reason(dev_t device, int console_in, int console_out) {
  std::vector<dev_t> console;
  for (int fd : {console_in, console_out}) {
    if (isatty(fd) == 1)
      add_terminal_devices(fd, console);
  }
  if (std::find(console.begin(), console.end(), device) != console.end())
    return "it is the door's console";
  std::vector<dev_t> controlling;
  // O_NOCTTY and O_NONBLOCK: only looked at, never waited for or taken on.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty >= 0) {
    add_terminal_devices(tty, controlling);
    ::close(tty);
  }
  if (std::find(controlling.begin(), controlling.end(), device) != controlling.end())
    return "it is the door's controlling terminal";
  return std::nullopt;
}

// The device's flock as taken at its first open: "locked by process N with
// flock" or "held with flock" when another open file of the device holds it.
std::string flock_refusal(const struct stat& device) {
  const FlockJudgement now = judge_flock(device);
  return now.kind == FlockJudgement::Kind::held ? now.why : "held with flock";
}

}  // namespace

PosixSerialDevice::PosixSerialDevice(int console_in, int console_out, std::string lock_directory,
                                     SerialNote note)
    : console_in_(console_in),
      console_out_(console_out),
      lock_directory_(std::move(lock_directory)),
      note_(std::move(note)) {}

PosixSerialDevice::~PosixSerialDevice() {
  note_ = nullptr;
  give_back();
}

void PosixSerialDevice::give_back() {
  close();
  for (auto& [path, fd] : control_fds_) {
    // This is the device's last close, where the driver would wait (up to half
    // a minute) for output the line no longer takes: what is still queued then
    // is given up, as the caller link's close does.
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0)
      tcflush(fd, TCOFLUSH);
    ::close(fd);
  }
  control_fds_.clear();
  // The flock goes with the last descriptor of its open file.
  for (auto& [device, claim] : locks_) {
    if (claim.flock_fd >= 0) {
      int queued = 0;
      if (ioctl(claim.flock_fd, TIOCOUTQ, &queued) == 0 && queued > 0)
        tcflush(claim.flock_fd, TCOFLUSH);
      ::close(claim.flock_fd);
      claim.flock_fd = -1;
    }
  }
  // Once no descriptor of the door is left on a device, its locks go.
  for (auto& [device, claim] : locks_) {
    for (UucpLock& lock : claim.locks) {
      if (auto problem = lock.remove())
        note("Tolvane: lock not removed: " + *problem);
    }
  }
  locks_.clear();
}

void PosixSerialDevice::note(const std::string& line) const {
  if (note_)
    note_(line);
}

std::string PosixSerialDevice::claim(const std::string& device_path) {
  // The locks and the console check concern the device itself, whatever chain
  // of links leads there.
  const std::optional<std::string> device = resolved_path(device_path);
  struct stat st;
  if (!device || ::stat(device->c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    fail(error_text::kDeviceUnavailable, device_path);
  // The door's own console as its line would have the door talk to itself, and
  // the line's hang-up would end its own session.
  if (auto reason = own_terminal_reason(st.st_rdev, console_in_, console_out_))
    fail(error_text::kDeviceUnavailable, device_path + " (" + *reason + ")");
  if (locks_.find(*device) != locks_.end())
    return *device;

  // Refusals come before the device is opened, so its settings stay as its
  // holder has them, and before the door writes any lock of its own.
  Claim claim;
  const FlockJudgement flock = judge_flock(st);
  if (flock.kind == FlockJudgement::Kind::held)
    fail(error_text::kDeviceUnavailable, device_path + " (" + flock.why + ")");
  claim.flock_shared = flock.kind == FlockJudgement::Kind::ancestor;
  if (claim.flock_shared) {
    note("Tolvane: " + device_path + " shared under the flock of process " +
         std::to_string(flock.pid));
  }
  std::optional<std::string> unlocked;
  for (const std::string& name : lock_file_names(device_path, *device)) {
    UucpLock lock = UucpLock::take_named(lock_directory_, name);
    switch (lock.outcome()) {
      case UucpLock::Outcome::created:
        break;
      case UucpLock::Outcome::held:
        // The locks taken so far go with `claim`.
        fail(error_text::kDeviceUnavailable, device_path + " (" + lock.problem() + ")");
      case UucpLock::Outcome::shared:
        note("Tolvane: " + device_path + " shared under the lock of process " +
             std::to_string(lock.holder()));
        break;
      case UucpLock::Outcome::unlocked:
        if (!unlocked)
          unlocked = lock.problem();
        break;
    }
    claim.locks.push_back(std::move(lock));
  }
  if (unlocked)
    note("Tolvane: no lock for " + device_path + " (" + *unlocked + ")");
  locks_.emplace(*device, std::move(claim));
  return *device;
}

void PosixSerialDevice::take_flock(const std::string& device, const std::string& device_path,
                                   int fd) {
  Claim& claim = locks_.at(device);
  if (claim.flock_shared || claim.flock_fd >= 0)
    return;
  // Taken on the first open, before any change to the device: another program
  // that opened it meanwhile and holds the flock keeps it, untouched.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    struct stat st;
    const std::string why = e == EWOULDBLOCK && ::fstat(fd, &st) == 0
                                ? flock_refusal(st)
                                : "flock: " + std::string(std::strerror(e));
    ::close(fd);
    fail(error_text::kDeviceUnavailable, device_path + " (" + why + ")");
  }
  // A descriptor of its own keeps the flock for the whole run: the callback's
  // close and re-open never drop it, and the re-opened file does not ask again.
  claim.flock_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (claim.flock_fd < 0) {
    const int e = errno;
    ::close(fd);
    fail(error_text::kDeviceUnavailable,
         device_path + " (flock kept: " + std::string(std::strerror(e)) + ")");
  }
}

bool PosixSerialDevice::may_control(const std::string& device_path) {
  const std::optional<std::string> device = resolved_path(device_path);
  struct stat st;
  if (!device || ::stat(device->c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
    return false;
  if (own_terminal_reason(st.st_rdev, console_in_, console_out_))
    return false;
  if (locks_.find(*device) != locks_.end())
    return true;
  // Looked at again at every write: a program may have taken the line since.
  if (judge_flock(st).kind == FlockJudgement::Kind::held)
    return false;
  if (lock_directory_.empty())
    return true;
  for (const std::string& name : lock_file_names(device_path, *device)) {
    const LockHolder::Kind kind = examine_lock(lock_directory_ + "/" + name).kind;
    if (kind == LockHolder::Kind::foreign || kind == LockHolder::Kind::unusable)
      return false;
  }
  return true;
}

void PosixSerialDevice::fail_open_device(std::string_view text) {
  fail(text, path_);
}

bool PosixSerialDevice::present(const std::string& device_path) {
  // stat follows the com1/com2 link: a dangling link or a regular file names no
  // serial port.
  struct stat st;
  return ::stat(device_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

void PosixSerialDevice::open(const std::string& device_path, int speed) {
  if (fd_ >= 0)
    close();
  const auto termios_speed_value = termios_speed(speed);
  if (!termios_speed_value)
    fail(error_text::kBadFileName, device_path);
  const std::string device = claim(device_path);

  // O_NOCTTY: the caller's line must never become the door's controlling
  // terminal, or a hang-up on it would signal the door. O_NONBLOCK: the open
  // does not wait for carrier, and every later read and write returns at once.
  // The device opened is the one claimed, even if the link changed meanwhile.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS)
      fail(error_text::kPermissionDenied, device_path);
    if (e == EIO)
      fail(error_text::kDeviceIoError, device_path);
    // ENOENT, ENOTDIR, ELOOP (no such link or a dangling one), ENXIO and
    // ENODEV (a device node without hardware behind it), EBUSY.
    fail(error_text::kDeviceUnavailable, device_path);
  }
  if (isatty(fd) != 1) {
    ::close(fd);
    fail(error_text::kDeviceUnavailable, device_path);
  }
  take_flock(device, device_path, fd);
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    ::close(fd);
    fail(error_text::kDeviceIoError, device_path);
  }
  // Raw 8-bit bytes both ways: no line editing, no character translation, no
  // software flow control (XON/XOFF are ordinary bytes of the dialogue).
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
  // CLOCAL: carrier detect is not watched, so opening does not wait for it and
  // a lost carrier neither hangs the line up nor blocks it. CREAD: receive.
  // HUPCL off: closing never drops DTR (a caller called back must stay on line
  // for the host). CRTSCTS off: the door itself holds output while CTS is low,
  // within its own time-out, instead of the driver holding it for ever.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
  t.c_cflag |= static_cast<tcflag_t>(CS8 | CLOCAL | CREAD);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, *termios_speed_value);
  cfsetospeed(&t, *termios_speed_value);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    ::close(fd);
    fail(error_text::kDeviceIoError, device_path);
  }
  ask_low_latency(fd);
  // An open starts with empty queues: what the device held is stale.
  tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  path_ = device_path;
  has_modem_lines_ = true;
  // The counters' value now is the baseline; a device without counters (a
  // pseudo-terminal) reports no line errors.
  error_baseline_.reset();
  if (auto counts = read_counters(fd)) {
    error_baseline_ =
        LineErrorCounts{counts->overrun, counts->frame, counts->brk, counts->buf_overrun};
  }
  // A second descriptor keeps the device open after the I/O descriptor is
  // closed, so that closing the port is never the device's last close: the
  // driver neither waits there for output to drain nor resets the line, and
  // the later modem-control writes find the device as the door left it.
  if (control_fds_.find(device_path) == control_fds_.end()) {
    const int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (keep >= 0)
      control_fds_[device_path] = keep;
  }
}

void PosixSerialDevice::close() {
  if (fd_ < 0)
    return;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
  error_baseline_.reset();
}

ModemLines PosixSerialDevice::modem_lines() {
  if (fd_ < 0 || !has_modem_lines_)
    return {};
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) {
    // A device without modem lines (a pseudo-terminal): it reports none, so
    // DSR and CTS count as high and carrier detect shows nothing.
    if (no_such_ioctl(errno)) {
      has_modem_lines_ = false;
      return {};
    }
    fail_open_device(error_text::kDeviceIoError);
  }
  return ModemLines{.present = true,
                    .dsr = (bits & TIOCM_DSR) != 0,
                    .cts = (bits & TIOCM_CTS) != 0,
                    .dcd = (bits & TIOCM_CD) != 0};
}

int PosixSerialDevice::control_fd(const std::string& path) {
  if (auto it = control_fds_.find(path); it != control_fds_.end())
    return it->second;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (isatty(fd) != 1) {
    ::close(fd);
    return -1;
  }
  // The door may now hold this device's last descriptor; with hang-up-on-close
  // off, its close at the end of the run leaves DTR as the door's last
  // modem-control write set it.
  termios t{};
  if (tcgetattr(fd, &t) == 0 && (t.c_cflag & HUPCL) != 0) {
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(fd, TCSANOW, &t);
  }
  control_fds_[path] = fd;
  return fd;
}

bool PosixSerialDevice::set_modem_control(const std::string& device_path, bool dtr, bool rts) {
  const bool open_device = fd_ >= 0 && device_path == path_;
  if (!open_device && !may_control(device_path))
    return false;
  const int fd = open_device ? fd_ : control_fd(device_path);
  if (fd < 0)
    return false;
  // TIOCMBIS/TIOCMBIC change only the named lines, in one step each, instead of
  // a read-modify-write of TIOCMSET that could undo a change made in between.
  int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int lower = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  for (auto [request, bits] : {std::pair<unsigned long, int*>{TIOCMBIS, &raise},
                               std::pair<unsigned long, int*>{TIOCMBIC, &lower}}) {
    if (*bits == 0)
      continue;
    if (ioctl(fd, request, bits) != 0) {
      // No modem lines (a pseudo-terminal): the write does nothing.
      if (no_such_ioctl(errno))
        return true;
      fail(error_text::kDeviceIoError, device_path);
    }
  }
  return true;
}

std::size_t PosixSerialDevice::write(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty())
    return 0;
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n >= 0)
    return static_cast<std::size_t>(n);
  if (errno == EAGAIN || errno == EINTR)
    return 0;
  fail_open_device(error_text::kDeviceIoError);
}

std::size_t PosixSerialDevice::output_pending() {
  if (fd_ < 0)
    return 0;
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
    if (no_such_ioctl(errno))
      return 0;
    fail_open_device(error_text::kDeviceIoError);
  }
  return static_cast<std::size_t>(std::max(queued, 0));
}

void PosixSerialDevice::discard_output() {
  if (fd_ < 0)
    return;
  // Only output that has not left is discarded. On a pseudo-terminal nothing is
  // ever pending (what was written already waits on the other side), yet a
  // flush there would throw away what the other side has not read yet.
  if (output_pending() == 0)
    return;
  if (tcflush(fd_, TCOFLUSH) != 0 && !no_such_ioctl(errno)) {
    fail_open_device(error_text::kDeviceIoError);
  }
}

bool PosixSerialDevice::input_pending() {
  if (fd_ < 0)
    return false;
  // A device that has hung up (an unplugged adapter, a pseudo-terminal whose
  // other side has gone) says so in poll; its reads would only fail.
  // One poll answers both questions.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    fail_open_device(error_text::kDeviceIoError);
  }
  return (p.revents & POLLIN) != 0;
}

void PosixSerialDevice::check_line_errors() {
  if (!error_baseline_)
    return;
  const auto counts = read_counters(fd_);
  if (!counts)
    return;
  const LineErrorCounts before = *error_baseline_;
  error_baseline_ =
      LineErrorCounts{counts->overrun, counts->frame, counts->brk, counts->buf_overrun};
  // Parity errors are not counted: the line runs without parity.
  if (counts->overrun != before.overrun || counts->frame != before.frame ||
      counts->brk != before.brk) {
    fail_open_device(error_text::kDeviceIoError);
  }
  if (counts->buf_overrun != before.buf_overrun)
    fail_open_device(error_text::kBufferOverflow);
}

std::size_t PosixSerialDevice::read(char* buffer, std::size_t max) {
  if (fd_ < 0 || max == 0)
    return 0;
  const ssize_t n = ::read(fd_, buffer, max);
  if (n > 0) {
    check_line_errors();
    return static_cast<std::size_t>(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    check_line_errors();
    return 0;
  }
  // 0 bytes from a non-blocking terminal is a hang-up; EIO a failing device.
  fail_open_device(error_text::kDeviceIoError);
}

// ---- Taking part in a wait -------------------------------------------------

WaitSlot PosixSerialDevice::watch(WaitSet& set, const WaitFor& what) {
  WaitSlot slot;
  if (fd_ >= 0 && (what.serial_input || what.serial_output)) {
    short events = 0;
    if (what.serial_input)
      events |= POLLIN;
    if (what.serial_output)
      events |= POLLOUT;
    slot = set.watch(fd_, events);
  }
  if (what.modem_lines)
    set.wake_by(set.now() + kModemLinePollNanos);
  return slot;
}

void PosixSerialDevice::after_wait(const WaitSet& set, WaitSlot slot) {
  if ((set.returned(slot) & (POLLHUP | POLLERR | POLLNVAL)) != 0)
    fail_open_device(error_text::kDeviceIoError);
}

}  // namespace tolvane
