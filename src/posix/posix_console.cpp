// The local console: its terminal mode, the non-blocking output queue with its
// stall limit, the code page 437 translation, and the keys decoded from its input.
#include "posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstring>

namespace tolvane {

namespace {

// An unfinished escape sequence whose next byte has not come within this time
// is taken as it stands (a lone Escape key). Terminals send a sequence in one
// write, so its bytes arrive together.
constexpr MonoTime kEscapeWaitNanos = 50'000'000;

// Console input read in one go at most: a huge file on standard input is taken
// piece by piece instead of at once.
constexpr std::size_t kConsoleReadLimit = 4096;

}  // namespace

namespace {

// A new open file description of the terminal behind `fd`, non-blocking, or -1
// when it cannot be had (no name, no access).
int open_own(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) != 0)
    return -1;
  return ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode);
}

}  // namespace

PosixConsole::PosixConsole(int in, int out) : in_(in), out_(out), given_in_(in) {
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (utf8_) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd != reinterpret_cast<iconv_t>(-1))
      iconv_ = cd;
  }

  in_is_tty_ = isatty(in_) == 1;
  out_is_tty_ = isatty(out_) == 1;
  if (in_is_tty_) {
    termios t{};
    if (tcgetattr(in_, &t) == 0) {
      saved_termios_ = t;
      // Started in the background (a shell's `&`), the door leaves the
      // terminal to the shell and waits, suspended, until it has it.
      const pid_t foreground = tcgetpgrp(in_);
      if (foreground != -1 && foreground != getpgrp()) {
        suspended_ = true;
      } else {
        take_terminal_mode();
      }
    }
  }
  // The door's own file descriptions of the terminal, non-blocking from the
  // start; the ones handed in are left as they are.
  if (in_is_tty_ && (own_in_ = open_own(in)) >= 0)
    in_ = own_in_;
  if (out_is_tty_) {
    if (own_in_ >= 0 && same_terminal(out, own_in_)) {
      out_ = own_in_;
    } else if ((own_out_ = open_own(out)) >= 0) {
      out_ = own_out_;
    }
  }
  // Descriptors the door could not open again of its own (a pipe, a file, a
  // terminal it may not open) are made non-blocking themselves. Standard input
  // and output often share one open file description, so both flags are saved
  // before either is changed.
  if (in_ == in)
    saved_in_flags_ = fcntl(in_, F_GETFL);
  if (out_ == out)
    saved_out_flags_ = fcntl(out_, F_GETFL);
  if (saved_in_flags_ >= 0)
    fcntl(in_, F_SETFL, saved_in_flags_ | O_NONBLOCK);
  if (saved_out_flags_ >= 0)
    fcntl(out_, F_SETFL, saved_out_flags_ | O_NONBLOCK);
  progress_at_ = read_monotonic_clock();
}

void PosixConsole::take_terminal_mode() {
  if (!saved_termios_)
    return;
  termios t = *saved_termios_;
  // Enter arrives as a carriage return, keys come one by one without echo, and
  // Ctrl-S/Ctrl-Q are plain keys; signal keys stay on, and output processing
  // stays as it was, so line ends still show as CR LF.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  // One byte makes the console readable (poll asks for VMIN bytes).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // TCSANOW: neither waits for output a stalled console has not taken nor
  // throws away keys typed ahead.
  tcsetattr(given_in_, TCSANOW, &t);
}

void PosixConsole::suspend() {
  if (restored_ || suspended_)
    return;
  if (saved_termios_)
    tcsetattr(given_in_, TCSANOW, &*saved_termios_);
  if (saved_in_flags_ >= 0)
    fcntl(in_, F_SETFL, saved_in_flags_);
  if (saved_out_flags_ >= 0)
    fcntl(out_, F_SETFL, saved_out_flags_);
  suspended_ = true;
}

void PosixConsole::resume_if_foreground() {
  if (restored_ || !suspended_)
    return;
  // In the background the terminal belongs to the shell. A terminal that is not
  // the door's controlling terminal (tcgetpgrp fails) has no foreground for the
  // door to wait for: job control never keeps the door from it.
  const pid_t foreground = in_is_tty_ ? tcgetpgrp(given_in_) : -1;
  if (foreground != -1 && foreground != getpgrp())
    return;
  if (in_is_tty_) {
    // The shell may have changed the mode while the door was stopped; the
    // mode to give back at the end is the one it has now.
    termios t{};
    if (tcgetattr(given_in_, &t) == 0)
      saved_termios_ = t;
    take_terminal_mode();
  }
  if (saved_in_flags_ >= 0)
    fcntl(in_, F_SETFL, saved_in_flags_ | O_NONBLOCK);
  if (saved_out_flags_ >= 0)
    fcntl(out_, F_SETFL, saved_out_flags_ | O_NONBLOCK);
  suspended_ = false;
  // Whatever the console had before the stop is old news.
  in_polled_ = false;
}

PosixConsole::~PosixConsole() {
  restore();
  if (iconv_ != nullptr)
    iconv_close(static_cast<iconv_t>(iconv_));
  if (own_out_ >= 0)
    ::close(own_out_);
  if (own_in_ >= 0)
    ::close(own_in_);
}

// ---- Output ----------------------------------------------------------------

void PosixConsole::queue(std::string_view bytes) {
  if (out_gone_ || bytes.empty())
    return;
  if (!queued()) {
    drop_queue();
    progress_at_ = read_monotonic_clock();
  } else if (queue_head_ >= queue_.size() - queue_head_) {
    // The written part is moved out once it is at least as long as the rest, so
    // each byte is moved a bounded number of times.
    queue_.erase(0, queue_head_);
    queue_head_ = 0;
  }
  if (queue_.size() - queue_head_ + bytes.size() > kConsoleQueueLimit) {
    flush();
    // A console that falls this far behind loses the text that does not fit,
    // whole, as a stalled one loses its queue.
    if (queue_.size() - queue_head_ + bytes.size() > kConsoleQueueLimit)
      return;
  }
  queue_.append(bytes);
  flush();
}

void PosixConsole::drop_queue() {
  queue_.clear();
  queue_head_ = 0;
}

void PosixConsole::flush() {
  if (!queued() || suspended_)
    return;
  if (out_gone_) {
    drop_queue();
    return;
  }
  // Once the console's flags are given back, a write is made non-blocking only
  // for its own duration.
  const bool borrow_nonblock =
      restored_ && saved_out_flags_ >= 0 && (saved_out_flags_ & O_NONBLOCK) == 0;
  if (borrow_nonblock)
    fcntl(out_, F_SETFL, saved_out_flags_ | O_NONBLOCK);
  while (queued()) {
    const ssize_t n = ::write(out_, queue_.data() + queue_head_, queue_.size() - queue_head_);
    if (n > 0) {
      queue_head_ += static_cast<std::size_t>(n);
      progress_at_ = read_monotonic_clock();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;
    // EIO (a hung-up terminal), EPIPE, a closed descriptor: nobody reads the
    // console any more.
    out_gone_ = true;
    drop_queue();
  }
  if (borrow_nonblock)
    fcntl(out_, F_SETFL, saved_out_flags_);
  if (!queued() || read_monotonic_clock() - progress_at_ >= kConsoleStallLimitNanos) {
    drop_queue();
  }
}

void PosixConsole::clear() {
  if (out_is_tty_)
    queue("\x1b[H\x1b[2J");
}

std::string PosixConsole::console_form(std::string_view pc_text) {
  if (!utf8_)
    return std::string(pc_text);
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
      return out;
    }
    out.clear();
  }
  for (char c : pc_text)
    out += cp437_to_utf8(static_cast<std::uint8_t>(c));
  return out;
}

void PosixConsole::show(std::string_view pc_text) {
  queue(console_form(pc_text));
}

// The text and its line end in one piece, so that a line costs one write.
void PosixConsole::show_line(std::string_view pc_text) {
  std::string line = console_form(pc_text);
  line += '\n';
  queue(line);
}

void PosixConsole::show_typed(std::string_view caller_bytes) {
  queue(harmless_typed_text(caller_bytes, utf8_));
}

void PosixConsole::show_path(std::string_view path) {
  queue(harmless_message_text(path, utf8_));
}

// The terminal's output processing (ONLCR) turns it into CR LF; a file or pipe
// gets a plain Linux line end.
void PosixConsole::line_end() {
  queue("\n");
}

void PosixConsole::erase_left() {
  queue("\b \b");
}

void PosixConsole::restore() {
  if (suspended_) {
    // Stopped, or continued in the background: the terminal got its mode and
    // flags back at the stop, the shell may have set a mode of its own since
    // (a line editor's), and a door in the background may not write. What was
    // queued meanwhile is dropped and the terminal is left as it is, now and at
    // any later restore (the console stays suspended).
    drop_queue();
    restored_ = true;
    return;
  }
  while (queued() && !out_gone_) {
    const MonoTime left = progress_at_ + kConsoleStallLimitNanos - read_monotonic_clock();
    pollfd p{out_, POLLOUT, 0};
    const MonoTime ms = std::clamp<MonoTime>(left / 1'000'000 + 1, 0, 1000);
    poll(&p, 1, static_cast<int>(ms));
    flush();
  }
  if (saved_termios_)
    tcsetattr(given_in_, TCSANOW, &*saved_termios_);
  if (saved_in_flags_ >= 0)
    fcntl(in_, F_SETFL, saved_in_flags_);
  if (saved_out_flags_ >= 0)
    fcntl(out_, F_SETFL, saved_out_flags_);
  restored_ = true;
  suspended_ = false;
}

// ---- Input -----------------------------------------------------------------

void PosixConsole::read_input() {
  // After the console was given back its reads may block again, and what is
  // typed then is for the shell: no more keys are taken. Nor while the console
  // is suspended: a read in the background would stop the door again.
  if (in_ended_ || restored_ || suspended_)
    return;
  std::array<char, 512> buffer{};
  std::size_t taken = 0;
  while (taken < kConsoleReadLimit) {
    const ssize_t n = ::read(in_, buffer.data(), buffer.size());
    if (n > 0) {
      decoder_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      last_byte_at_ = read_monotonic_clock();
      taken += static_cast<std::size_t>(n);
      // A terminal (and a pipe) hands over everything waiting in one read: only
      // a full buffer may have more behind it.
      if (static_cast<std::size_t>(n) < buffer.size())
        break;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;
    // End of input, a hung-up terminal: no further key arrives.
    in_ended_ = true;
    break;
  }
}

void PosixConsole::decode_keys() {
  const bool more_may_follow =
      !in_ended_ && read_monotonic_clock() - last_byte_at_ < kEscapeWaitNanos;
  while (auto key = decoder_.next_key(more_may_follow))
    keys_.push_back(std::move(*key));
}

std::optional<MonoTime> PosixConsole::escape_deadline() const {
  if (!decoder_.holds_unfinished())
    return std::nullopt;
  return last_byte_at_ + kEscapeWaitNanos;
}

std::optional<Key> PosixConsole::read_key() {
  if (keys_.empty()) {
    if (!in_polled_)
      read_input();
    decode_keys();
  }
  if (keys_.empty())
    return std::nullopt;
  Key key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

// ---- Taking part in a wait -------------------------------------------------

bool PosixConsole::key_waiting() {
  decode_keys();
  return !keys_.empty();
}

ConsoleWatch PosixConsole::watch(WaitSet& set, bool for_keys) {
  ConsoleWatch watched;
  if (suspended_)
    return watched;
  if (for_keys && !in_ended_) {
    in_polled_ = true;
    watched.input = set.watch(in_, POLLIN);
  }
  if (queued() && !out_gone_)
    watched.output = set.watch(out_, POLLOUT);
  if (for_keys) {
    if (auto d = escape_deadline())
      set.wake_by(*d);
  }
  if (queued())
    set.wake_by(progress_at_ + kConsoleStallLimitNanos);
  return watched;
}

void PosixConsole::after_wait(const WaitSet& set, const ConsoleWatch& watched, bool for_keys) {
  if (set.returned(watched.output) != 0)
    flush();
  if (set.returned(watched.input) != 0)
    read_input();
  if (for_keys)
    decode_keys();
}

}  // namespace tolvane
