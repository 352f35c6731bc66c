// The real platform: console, serial device, clocks, waiting and signals on
// Linux (termios, ioctl, ppoll, iconv).
#include "posix/posix_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <csignal>
#include <cstring>
#include <vector>

#include "common/fatal_error.h"

namespace tolvane {

namespace {

// The terminating signal the handler recorded, 0 for none. The handler only
// records; the door's own code turns it into SignalEnd at its next wait.
volatile std::sig_atomic_t g_recorded_signal = 0;

extern "C" void record_signal(int signal_number) {
  if (g_recorded_signal == 0)
    g_recorded_signal = signal_number;
}

constexpr std::array<int, 3> kTerminatingSignals = {SIGHUP, SIGINT, SIGTERM};

sigset_t terminating_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kTerminatingSignals)
    sigaddset(&set, s);
  return set;
}

// Takes a terminating signal that is pending while blocked (it arrived during a
// hold) and records it.
void take_pending_signal() {
  const sigset_t set = terminating_set();
  const timespec zero{0, 0};
  const int s = sigtimedwait(&set, nullptr, &zero);
  if (s > 0 && g_recorded_signal == 0)
    g_recorded_signal = s;
}

// An unfinished escape sequence whose next byte has not come within this time
// is taken as it stands (a lone Escape key). Terminals send a sequence in one
// write, so its bytes arrive together.
constexpr MonoTime kEscapeWait = 50'000'000;

// Console input read in one go at most: a huge file on standard input is taken
// piece by piece instead of at once.
constexpr std::size_t kConsoleReadLimit = 4096;

// Modem lines cannot be polled; a wait for them looks again this often.
constexpr MonoTime kModemLinePoll = 10'000'000;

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

timespec to_timespec(MonoTime ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / kNanosPerSecond);
  ts.tv_nsec = static_cast<long>(ns % kNanosPerSecond);
  return ts;
}

}  // namespace

PosixPlatform::PosixPlatform() : PosixPlatform(STDIN_FILENO, STDOUT_FILENO) {}

PosixPlatform::PosixPlatform(int console_in, int console_out)
    : console_in_(console_in), console_out_(console_out) {
  // Signals: blocked from now on, let through only inside ppoll.
  const sigset_t terminating = terminating_set();
  sigprocmask(SIG_BLOCK, &terminating, &original_mask_);
  blocked_mask_ = original_mask_;
  waiting_mask_ = original_mask_;
  for (int s : kTerminatingSignals) {
    sigaddset(&blocked_mask_, s);
    sigdelset(&waiting_mask_, s);
  }
  struct sigaction action {};
  action.sa_handler = record_signal;
  action.sa_mask = terminating;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &action, &original_actions_[i]);
  }
  // A console on a pipe whose reader has gone must not end the door: the
  // caller's session matters more than the sysop's screen. The write fails
  // with EPIPE instead, and the console counts as gone.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &original_actions_[3]);

  std::setlocale(LC_CTYPE, "");
  utf8_console_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (utf8_console_) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd != reinterpret_cast<iconv_t>(-1))
      iconv_ = cd;
  }

  console_in_is_tty_ = isatty(console_in_) == 1;
  console_out_is_tty_ = isatty(console_out_) == 1;
  if (console_in_is_tty_) {
    termios t{};
    if (tcgetattr(console_in_, &t) == 0) {
      saved_termios_ = t;
      // Enter arrives as a carriage return, keys come one by one without echo,
      // and Ctrl-S/Ctrl-Q are plain keys; signal keys stay on, and output
      // processing stays as it was, so line ends still show as CR LF.
      t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
      // One byte makes the console readable (poll asks for VMIN bytes).
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      // TCSANOW: neither waits for output a stalled console has not taken nor
      // throws away keys typed ahead.
      tcsetattr(console_in_, TCSANOW, &t);
    }
  }
  // Standard input and output often share one open file description (one
  // terminal), so both flags are saved before either is changed.
  saved_in_flags_ = fcntl(console_in_, F_GETFL);
  saved_out_flags_ = fcntl(console_out_, F_GETFL);
  if (saved_in_flags_ >= 0)
    fcntl(console_in_, F_SETFL, saved_in_flags_ | O_NONBLOCK);
  if (saved_out_flags_ >= 0)
    fcntl(console_out_, F_SETFL, saved_out_flags_ | O_NONBLOCK);
  console_progress_at_ = monotonic_now();
}

PosixPlatform::~PosixPlatform() {
  console_restore();
  close_serial_descriptors();
  if (iconv_ != nullptr)
    iconv_close(static_cast<iconv_t>(iconv_));
  // Signals that came after the door stopped watching are dropped: the door is
  // ending anyway, and giving them to the original handlers now could end the
  // process with another status than the one the door chose.
  for (;;) {
    const sigset_t set = terminating_set();
    const timespec zero{0, 0};
    if (sigtimedwait(&set, nullptr, &zero) <= 0)
      break;
  }
  g_recorded_signal = 0;
  for (std::size_t i = 0; i < kTerminatingSignals.size(); ++i) {
    sigaction(kTerminatingSignals[i], &original_actions_[i], nullptr);
  }
  sigaction(SIGPIPE, &original_actions_[3], nullptr);
  // The terminating signals stay blocked: one that arrives between here and the
  // end of the process (a host that keeps signalling, a slow exit) stays pending
  // instead of ending it with another status than the door's own.
  sigset_t mask = original_mask_;
  for (int sig : kTerminatingSignals)
    sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// ---- Clock -----------------------------------------------------------------

MonoTime PosixPlatform::monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<MonoTime>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

WallClock PosixPlatform::wall_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  WallClock w;
  w.year = local.tm_year + 1900;
  w.month = local.tm_mon + 1;
  w.day = local.tm_mday;
  w.hour = local.tm_hour;
  w.minute = local.tm_min;
  w.second = std::min(local.tm_sec, 59);  // a leap second reads as :59
  w.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return w;
}

// ---- Waiting and signals ---------------------------------------------------

void PosixPlatform::throw_if_signalled() {
  if (hold_depth_ > 0 || g_recorded_signal == 0)
    return;
  const int s = g_recorded_signal;
  g_recorded_signal = 0;
  throw SignalEnd{s};
}

void PosixPlatform::hold_signals() {
  ++hold_depth_;
}

void PosixPlatform::release_signals() {
  if (hold_depth_ == 0)
    return;
  if (--hold_depth_ > 0)
    return;
  take_pending_signal();
  throw_if_signalled();
}

std::optional<MonoTime> PosixPlatform::escape_deadline() const {
  if (!decoder_.holds_unfinished())
    return std::nullopt;
  return last_console_byte_at_ + kEscapeWait;
}

void PosixPlatform::wait_until(MonoTime deadline, const WaitFor& what) {
  throw_if_signalled();
  flush_console();
  if (what.console_key) {
    decode_console_keys();
    if (!keys_.empty())
      return;
  }

  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  int in_slot = -1;
  int serial_slot = -1;
  int out_slot = -1;
  if (what.console_key && !console_in_ended_) {
    console_in_polled_ = true;
    in_slot = static_cast<int>(count);
    fds[count++] = {console_in_, POLLIN, 0};
  }
  if (serial_fd_ >= 0 && (what.serial_input || what.serial_output)) {
    short events = 0;
    if (what.serial_input)
      events |= POLLIN;
    if (what.serial_output)
      events |= POLLOUT;
    serial_slot = static_cast<int>(count);
    fds[count++] = {serial_fd_, events, 0};
  }
  if (!console_queue_.empty() && !console_out_gone_) {
    out_slot = static_cast<int>(count);
    fds[count++] = {console_out_, POLLOUT, 0};
  }

  const MonoTime now = monotonic_now();
  MonoTime wake = deadline;
  if (what.modem_lines)
    wake = std::min(wake, now + kModemLinePoll);
  if (what.console_key) {
    if (auto d = escape_deadline())
      wake = std::min(wake, *d);
  }
  if (!console_queue_.empty())
    wake = std::min(wake, console_progress_at_ + kConsoleStallLimit);
  timespec timeout{};
  const timespec* timeout_ptr = nullptr;
  if (wake != kForever) {
    timeout = to_timespec(std::max<MonoTime>(0, wake - now));
    timeout_ptr = &timeout;
  }
  // Even a deadline already passed goes through ppoll: a signal waiting since
  // the last wait is delivered here.
  const int ready =
      ppoll(fds.data(), count, timeout_ptr, hold_depth_ > 0 ? &blocked_mask_ : &waiting_mask_);
  if (ready < 0) {
    throw_if_signalled();
    return;
  }
  if (out_slot >= 0 && fds[static_cast<std::size_t>(out_slot)].revents != 0)
    flush_console();
  if (in_slot >= 0 && fds[static_cast<std::size_t>(in_slot)].revents != 0)
    read_console_input();
  if (what.console_key)
    decode_console_keys();
  if (serial_slot >= 0 &&
      (fds[static_cast<std::size_t>(serial_slot)].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    fail_serial(error_text::kDeviceIoError);
  }
  throw_if_signalled();
}

// ---- Console output --------------------------------------------------------

void PosixPlatform::queue_console(std::string_view bytes) {
  if (console_out_gone_ || bytes.empty())
    return;
  if (console_queue_.empty())
    console_progress_at_ = monotonic_now();
  console_queue_.append(bytes);
  flush_console();
}

void PosixPlatform::flush_console() {
  if (console_queue_.empty())
    return;
  if (console_out_gone_) {
    console_queue_.clear();
    return;
  }
  // Once the console's flags are given back, a write is made non-blocking only
  // for its own duration.
  const bool borrow_nonblock =
      console_restored_ && saved_out_flags_ >= 0 && (saved_out_flags_ & O_NONBLOCK) == 0;
  if (borrow_nonblock)
    fcntl(console_out_, F_SETFL, saved_out_flags_ | O_NONBLOCK);
  while (!console_queue_.empty()) {
    const ssize_t n = ::write(console_out_, console_queue_.data(), console_queue_.size());
    if (n > 0) {
      console_queue_.erase(0, static_cast<std::size_t>(n));
      console_progress_at_ = monotonic_now();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;
    // EIO (a hung-up terminal), EPIPE, a closed descriptor: nobody reads the
    // console any more.
    console_out_gone_ = true;
    console_queue_.clear();
  }
  if (borrow_nonblock)
    fcntl(console_out_, F_SETFL, saved_out_flags_);
  if (!console_queue_.empty() && monotonic_now() - console_progress_at_ >= kConsoleStallLimit) {
    console_queue_.clear();
  }
}

void PosixPlatform::console_clear() {
  if (console_out_is_tty_)
    queue_console("\x1b[H\x1b[2J");
}

void PosixPlatform::console_show(std::string_view pc_text) {
  if (!utf8_console_) {
    queue_console(pc_text);
    return;
  }
  std::string out;
  if (iconv_ != nullptr) {
    auto cd = static_cast<iconv_t>(iconv_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(pc_text.size() * 3);
    char* in = const_cast<char*>(pc_text.data());
    std::size_t in_left = pc_text.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    if (iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1)) {
      out.resize(out.size() - to_left);
      queue_console(out);
      return;
    }
    out.clear();
  }
  for (char c : pc_text)
    out += cp437_to_utf8(static_cast<std::uint8_t>(c));
  queue_console(out);
}

void PosixPlatform::console_show_typed(std::string_view caller_bytes) {
  queue_console(harmless_typed_text(caller_bytes, utf8_console_));
}

void PosixPlatform::console_show_path(std::string_view path) {
  queue_console(path);
}

// The terminal's output processing (ONLCR) turns it into CR LF; a file or pipe
// gets a plain Linux line end.
void PosixPlatform::console_line_end() {
  queue_console("\n");
}

void PosixPlatform::console_erase_left() {
  queue_console("\b \b");
}

void PosixPlatform::console_restore() {
  while (!console_queue_.empty() && !console_out_gone_) {
    const MonoTime left = console_progress_at_ + kConsoleStallLimit - monotonic_now();
    pollfd p{console_out_, POLLOUT, 0};
    const MonoTime ms = std::clamp<MonoTime>(left / 1'000'000 + 1, 0, 1000);
    poll(&p, 1, static_cast<int>(ms));
    flush_console();
  }
  if (saved_termios_)
    tcsetattr(console_in_, TCSANOW, &*saved_termios_);
  if (saved_in_flags_ >= 0)
    fcntl(console_in_, F_SETFL, saved_in_flags_);
  if (saved_out_flags_ >= 0)
    fcntl(console_out_, F_SETFL, saved_out_flags_);
  console_restored_ = true;
}

// ---- Console input ---------------------------------------------------------

void PosixPlatform::read_console_input() {
  if (console_in_ended_)
    return;
  // After the console's flags were given back its reads may block again; no
  // more keys are taken then.
  if (console_restored_ && saved_in_flags_ >= 0 && (saved_in_flags_ & O_NONBLOCK) == 0)
    return;
  std::array<char, 512> buffer{};
  std::size_t taken = 0;
  while (taken < kConsoleReadLimit) {
    const ssize_t n = ::read(console_in_, buffer.data(), buffer.size());
    if (n > 0) {
      decoder_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      last_console_byte_at_ = monotonic_now();
      taken += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;
    // End of input, a hung-up terminal: no further key arrives.
    console_in_ended_ = true;
    break;
  }
}

void PosixPlatform::decode_console_keys() {
  const bool more_may_follow =
      !console_in_ended_ && monotonic_now() - last_console_byte_at_ < kEscapeWait;
  while (auto key = decoder_.next_key(more_may_follow))
    keys_.push_back(std::move(*key));
}

std::optional<Key> PosixPlatform::console_read_key() {
  if (keys_.empty()) {
    if (!console_in_polled_)
      read_console_input();
    decode_console_keys();
  }
  if (keys_.empty())
    return std::nullopt;
  Key key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// ---- Serial device ---------------------------------------------------------

void PosixPlatform::fail_serial(std::string_view text) {
  fail(text, serial_path_);
}

namespace {

std::optional<serial_icounter_struct> read_counters(int fd) {
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) != 0)
    return std::nullopt;
  return counts;
}

}  // namespace

bool PosixPlatform::serial_device_present(const std::string& device_path) {
  // stat follows the com1/com2 link: a dangling link or a regular file names no
  // serial port.
  struct stat st;
  return ::stat(device_path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

void PosixPlatform::serial_open(const std::string& device_path, int speed) {
  if (serial_fd_ >= 0)
    serial_close();
  const auto termios_speed_value = termios_speed(speed);
  if (!termios_speed_value)
    fail(error_text::kBadFileName, device_path);

  // O_NOCTTY: the caller's line must never become the door's controlling
  // terminal, or a hang-up on it would signal the door. O_NONBLOCK: the open
  // does not wait for carrier, and every later read and write returns at once.
  const int fd = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
  // An open starts with empty queues: what the device held is stale.
  tcflush(fd, TCIOFLUSH);
  serial_fd_ = fd;
  serial_path_ = device_path;
  serial_has_modem_lines_ = true;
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

void PosixPlatform::serial_close() {
  if (serial_fd_ < 0)
    return;
  ::close(serial_fd_);
  serial_fd_ = -1;
  serial_path_.clear();
  error_baseline_.reset();
}

ModemLines PosixPlatform::serial_modem_lines() {
  if (serial_fd_ < 0 || !serial_has_modem_lines_)
    return {};
  int bits = 0;
  if (ioctl(serial_fd_, TIOCMGET, &bits) != 0) {
    // A device without modem lines (a pseudo-terminal): DSR and CTS count as high.
    if (no_such_ioctl(errno)) {
      serial_has_modem_lines_ = false;
      return {};
    }
    fail_serial(error_text::kDeviceIoError);
  }
  return ModemLines{(bits & TIOCM_DSR) != 0, (bits & TIOCM_CTS) != 0};
}

int PosixPlatform::control_fd(const std::string& path) {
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
  // off, its close at the end of the run leaves DTR as the door's last write
  // set it, as the register write would.
  termios t{};
  if (tcgetattr(fd, &t) == 0 && (t.c_cflag & HUPCL) != 0) {
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(fd, TCSANOW, &t);
  }
  control_fds_[path] = fd;
  return fd;
}

bool PosixPlatform::serial_set_modem_control(const std::string& device_path, bool dtr, bool rts) {
  const int fd =
      serial_fd_ >= 0 && device_path == serial_path_ ? serial_fd_ : control_fd(device_path);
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

std::size_t PosixPlatform::serial_write(std::string_view bytes) {
  if (serial_fd_ < 0 || bytes.empty())
    return 0;
  const ssize_t n = ::write(serial_fd_, bytes.data(), bytes.size());
  if (n >= 0)
    return static_cast<std::size_t>(n);
  if (errno == EAGAIN || errno == EINTR)
    return 0;
  fail_serial(error_text::kDeviceIoError);
}

std::size_t PosixPlatform::serial_output_pending() {
  if (serial_fd_ < 0)
    return 0;
  int queued = 0;
  if (ioctl(serial_fd_, TIOCOUTQ, &queued) != 0) {
    if (no_such_ioctl(errno))
      return 0;
    fail_serial(error_text::kDeviceIoError);
  }
  return static_cast<std::size_t>(std::max(queued, 0));
}

void PosixPlatform::serial_discard_output() {
  if (serial_fd_ < 0)
    return;
  // Only output that has not left is discarded. On a pseudo-terminal nothing is
  // ever pending (what was written already waits on the other side), yet a
  // flush there would throw away what the other side has not read yet.
  if (serial_output_pending() == 0)
    return;
  if (tcflush(serial_fd_, TCOFLUSH) != 0 && !no_such_ioctl(errno)) {
    fail_serial(error_text::kDeviceIoError);
  }
}

bool PosixPlatform::serial_input_pending() {
  if (serial_fd_ < 0)
    return false;
  // A device that has hung up (an unplugged adapter, a pseudo-terminal whose
  // other side has gone) says so in poll; its reads would only fail.
  // One poll answers both questions.
  pollfd p{serial_fd_, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    fail_serial(error_text::kDeviceIoError);
  }
  return (p.revents & POLLIN) != 0;
}

void PosixPlatform::check_line_errors() {
  if (!error_baseline_)
    return;
  const auto counts = read_counters(serial_fd_);
  if (!counts)
    return;
  const LineErrorCounts before = *error_baseline_;
  error_baseline_ =
      LineErrorCounts{counts->overrun, counts->frame, counts->brk, counts->buf_overrun};
  // Parity errors are not counted: the line runs without parity.
  if (counts->overrun != before.overrun || counts->frame != before.frame ||
      counts->brk != before.brk) {
    fail_serial(error_text::kDeviceIoError);
  }
  if (counts->buf_overrun != before.buf_overrun)
    fail_serial(error_text::kBufferOverflow);
}

std::string PosixPlatform::serial_read(std::size_t max) {
  if (serial_fd_ < 0 || max == 0)
    return {};
  std::string bytes(max, '\0');
  const ssize_t n = ::read(serial_fd_, bytes.data(), max);
  if (n > 0) {
    bytes.resize(static_cast<std::size_t>(n));
    check_line_errors();
    return bytes;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
    check_line_errors();
    return {};
  }
  // 0 bytes from a non-blocking terminal is a hang-up; EIO a failing device.
  fail_serial(error_text::kDeviceIoError);
}

void PosixPlatform::close_serial_descriptors() {
  serial_close();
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
}

}  // namespace tolvane
