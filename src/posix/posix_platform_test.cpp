// Tests of the real platform over real pseudo-terminals, pipes and files: the
// serial device's open and its line settings, the errors of absent and failing
// devices, bytes both ways, waiting without spinning, the console's mode, keys
// and output, and the terminating signals.
#include "posix/posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "caller_io/caller_link.h"
#include "common/fatal_error.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test_support::TempDir;

// A pseudo-terminal pair; the slave stands for the serial device or the console.
struct Pty {
  Pty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty");
    slave_path = name;
  }
  ~Pty() {
    close_master();
    if (slave >= 0)
      ::close(slave);
  }
  void close_master() {
    if (master >= 0)
      ::close(master);
    master = -1;
  }
  // Reads from the master until `count` bytes came or `seconds` passed.
  std::string read_master(std::size_t count, double seconds = 2.0) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0)
        continue;
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0)
        break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  void write_master(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int master = -1;
  int slave = -1;
  std::string slave_path;
};

// A pipe pair that closes what is left open.
struct Pipe {
  Pipe() {
    if (::pipe(fds) != 0)
      throw std::runtime_error("pipe");
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
  void close_end(int i) {
    if (fds[i] >= 0)
      ::close(fds[i]);
    fds[i] = -1;
  }
  std::string read_all_now() const {
    const int flags = fcntl(fds[0], F_GETFL);
    fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
  int fds[2] = {-1, -1};
};

// A platform whose console is a pipe pair, away from the test's own terminal.
struct PipeConsole {
  Pipe in;
  Pipe out;
  PosixPlatform platform{in.fds[0], out.fds[1]};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// LC_ALL set for the platforms made in a scope, and given back at its end.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* locale) {
    if (const char* old = std::getenv("LC_ALL"))
      saved_ = old;
    setenv("LC_ALL", locale, 1);
  }
  ~ScopedLocale() {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Runs `f` and gives the FatalError it throws.
template <typename F>
FatalError fatal_of(F f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e;
  }
  ADD_FAILURE() << "no FatalError";
  return FatalError("none", "");
}

// ---- Serial device ---------------------------------------------------------

TEST(PosixSerial, OpensThroughTheLinkRawWithoutCarrierOrHangUpOnClose) {
  TempDir dir;
  Pty pty;
  const std::string link = dir.at("com1");
  std::filesystem::create_symlink(pty.slave_path, link);
  // The device starts as a fresh terminal: cooked, hang-up-on-close on.
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  before.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  {
    PipeConsole console;
    PosixPlatform& p = console.platform;
    p.serial_open(link, 2400);
    EXPECT_TRUE(p.serial_is_open());
    p.serial_close();
    EXPECT_FALSE(p.serial_is_open());
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(after.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(after.c_oflag & OPOST, 0u);
  EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(after.c_cflag & CLOCAL, 0u);
  EXPECT_NE(after.c_cflag & CREAD, 0u);
  EXPECT_EQ(after.c_cflag & (HUPCL | CRTSCTS | PARENB | CSTOPB), 0u);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
}

TEST(PosixSerial, PseudoTerminalHasModemLinesHighAndIgnoresModemControl) {
  Pty pty;
  PipeConsole console;
  PosixPlatform& p = console.platform;
  p.serial_open(pty.slave_path, 19200);
  const ModemLines lines = p.serial_modem_lines();
  EXPECT_TRUE(lines.dsr);
  EXPECT_TRUE(lines.cts);
  EXPECT_TRUE(p.serial_set_modem_control(pty.slave_path, false, false));  // open device
  p.serial_close();
  // The device kept for control.
  EXPECT_TRUE(p.serial_set_modem_control(pty.slave_path, true, false));
  EXPECT_EQ(console.out.read_all_now(), "");
}

TEST(PosixSerial, AbsentOrNonTerminalDevicesAreUnavailable) {
  TempDir dir;
  std::filesystem::create_symlink(dir.at("no-such-device"), dir.at("dangling"));
  const std::string regular = dir.write("plain-file", "not a terminal\r\n");
  PipeConsole console;
  for (const std::string& path :
       {dir.at("com1"), dir.at("dangling"), regular, dir.path(), dir.at("plain-file/com1")}) {
    const FatalError e = fatal_of([&] { console.platform.serial_open(path, 2400); });
    EXPECT_EQ(e.text(), error_text::kDeviceUnavailable) << path;
    EXPECT_EQ(e.subject(), path);
    EXPECT_FALSE(console.platform.serial_is_open());
  }
}

TEST(PosixSerial, SpeedOutsideTheTableIsBadFileName) {
  Pty pty;
  PipeConsole console;
  const FatalError e = fatal_of([&] { console.platform.serial_open(pty.slave_path, 2401); });
  EXPECT_EQ(e.text(), error_text::kBadFileName);
}

TEST(PosixSerial, ModemControlOnAnUnreachableDeviceIsReportedAndShowsNothing) {
  TempDir dir;
  std::filesystem::create_symlink(dir.at("no-such-device"), dir.at("dangling"));
  const std::string regular = dir.write("plain-file", "not a terminal\r\n");
  PipeConsole console;
  for (const std::string& path : {dir.at("com2"), dir.at("dangling"), regular}) {
    EXPECT_FALSE(console.platform.serial_set_modem_control(path, false, false)) << path;
  }
  // Telling the sysop is the caller link's part.
  EXPECT_EQ(console.out.read_all_now(), "");
}

TEST(PosixSerial, CallerLinkNamesAnUnreachableDeviceAsTheMachineSpellsIt) {
  const ScopedLocale utf8("C.UTF-8");
  TempDir dir;
  const std::string node = dir.at("k\xc3\xb6ln");
  std::filesystem::create_directory(node);
  PipeConsole console;
  ASSERT_TRUE(console.platform.console_utf8());
  CallerLink link(console.platform, node);
  link.choose_modem_control("2");
  link.drop_dtr();
  // The door's own text is PC text, the path the machine's: not "k\u251c\u2562ln".
  EXPECT_EQ(console.out.read_all_now(),
            "Tolvane: no modem-control on " + node + "/com2 (Device unavailable)\n");
}

TEST(PosixSerial, BytesPassUnchangedBothWays) {
  Pty pty;
  PipeConsole console;
  PosixPlatform& p = console.platform;
  p.serial_open(pty.slave_path, 2400);
  const std::string out("Hello\r\n\b\t\x1a\xe1", 10);
  EXPECT_EQ(p.serial_write(out), out.size());
  // What has left the device is not taken back by a discard, even while the
  // other side has not read it yet.
  p.serial_discard_output();
  EXPECT_EQ(pty.read_master(out.size()), out);

  EXPECT_FALSE(p.serial_input_pending());
  EXPECT_EQ(p.serial_read(16), "");
  const std::string in("at\r\n\x7f\x03\x11\x13\xff", 10);
  pty.write_master(in);
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (!p.serial_input_pending() && p.monotonic_now() < deadline) {
    p.wait_until(deadline, WaitFor{.serial_input = true});
  }
  std::string got;
  while (got.size() < in.size() && p.monotonic_now() < deadline) {
    got += p.serial_read(64);
    if (got.size() < in.size())
      p.wait_until(deadline, WaitFor{.serial_input = true});
  }
  EXPECT_EQ(got, in);
  EXPECT_EQ(p.serial_output_pending(), 0u);
}

TEST(PosixSerial, VanishedOtherSideIsDeviceIoError) {
  for (const bool from_wait : {false, true}) {
    Pty pty;
    PipeConsole console;
    PosixPlatform& p = console.platform;
    p.serial_open(pty.slave_path, 2400);
    pty.close_master();
    const auto start = std::chrono::steady_clock::now();
    const FatalError e = fatal_of([&] {
      if (from_wait) {
        p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{.serial_input = true});
      } else {
        p.serial_input_pending();
      }
    });
    EXPECT_EQ(e.text(), error_text::kDeviceIoError) << "from_wait=" << from_wait;
    EXPECT_EQ(e.subject(), pty.slave_path);
    EXPECT_LT(seconds_since(start), 1.0);
  }
}

// ---- Waiting ---------------------------------------------------------------

TEST(PosixWait, BlocksUntilTheDeadlineWithoutSpinning) {
  Pty pty;
  PipeConsole console;
  PosixPlatform& p = console.platform;
  p.serial_open(pty.slave_path, 2400);
  for (const bool modem_lines : {false, true}) {
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const MonoTime deadline = p.monotonic_now() + 300'000'000;
    while (p.monotonic_now() < deadline) {
      p.wait_until(deadline,
                   WaitFor{.console_key = true, .serial_input = true, .modem_lines = modem_lines});
    }
    EXPECT_GE(seconds_since(start), 0.3);
    // A spinning wait would use the whole 300 ms; a blocking one next to none.
    EXPECT_LT(cpu_seconds() - cpu_before, 0.05) << "modem_lines=" << modem_lines;
  }
}

TEST(PosixWait, WakesForAKeyAtOnce) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(console.in.fds[1], "k", 1), 1);
  });
  const auto start = std::chrono::steady_clock::now();
  p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{.console_key = true});
  typist.join();
  EXPECT_LT(seconds_since(start), 1.0);
  const auto key = p.console_read_key();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes, "k");
}

// ---- Console ---------------------------------------------------------------

TEST(PosixConsole, TerminalModeIsSetAndGivenBack) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  const int flags_before = fcntl(pty.slave, F_GETFL);
  {
    PosixPlatform p(pty.slave, pty.slave);
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u);  // Ctrl-C still signals
    EXPECT_NE(during.c_oflag & OPOST, 0u);
    EXPECT_NE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);
    p.console_restore();
    p.console_restore();  // twice is harmless
    p.console_show("after restore");
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<const char*>(before.c_cc), NCCS));
  EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before);
  EXPECT_EQ(pty.read_master(13), "after restore");
}

TEST(PosixConsole, TerminalKeysAndOutput) {
  Pty pty;
  PosixPlatform p(pty.slave, pty.slave);
  pty.write_master("a\x7f\x1b[A\r");
  std::vector<std::string> keys;
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (keys.size() < 4 && p.monotonic_now() < deadline) {
    if (auto key = p.console_read_key()) {
      keys.push_back(key->bytes);
    } else {
      p.wait_until(deadline, WaitFor{.console_key = true});
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "\b", std::string{'\0', 72}, "\r"}));

  p.console_clear();
  p.console_show("Hi");
  p.console_line_end();
  p.console_erase_left();
  const std::string shown = "\x1b[H\x1b[2JHi\r\n\b \b";  // the terminal's own CR LF
  EXPECT_EQ(pty.read_master(shown.size()), shown);
}

TEST(PosixConsole, LoneEscapeIsAKeyOnceNoMoreFollows) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  ASSERT_EQ(::write(console.in.fds[1], "\x1b", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  std::optional<Key> key;
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (!(key = p.console_read_key()) && p.monotonic_now() < deadline) {
    p.wait_until(deadline, WaitFor{.console_key = true});
  }
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes, "\x1b");
  EXPECT_LT(seconds_since(start), 0.5);
}

TEST(PosixConsole, InputThatEndsGivesNoMoreKeysAndIsNotPolledAgain) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  ASSERT_EQ(::write(console.in.fds[1], "xy", 2), 2);
  console.in.close_end(1);
  const MonoTime deadline = p.monotonic_now() + 300'000'000;
  std::string keys;
  const double cpu_before = cpu_seconds();
  while (p.monotonic_now() < deadline) {
    if (auto key = p.console_read_key()) {
      keys += key->bytes;
    } else {
      p.wait_until(deadline, WaitFor{.console_key = true});
    }
  }
  EXPECT_EQ(keys, "xy");
  EXPECT_LT(cpu_seconds() - cpu_before, 0.05);  // an ended pipe would wake ppoll at once
}

TEST(PosixConsole, PlainOutputWhenNotATerminal) {
  PipeConsole console;
  PosixPlatform& p = console.platform;
  p.console_clear();  // nothing: no terminal to clear
  p.console_show("one");
  p.console_line_end();
  EXPECT_EQ(console.out.read_all_now(), "one\n");
}

TEST(PosixConsole, TextIsTranslatedOnlyOnAUtf8Console) {
  struct Case {
    const char* locale;
    std::string shown;
    std::string typed;
  };
  const Case cases[] = {
      {"C.UTF-8", "Version 1.00\xc3\x9f", "^[\xc3\x9f"},
      {"C", "Version 1.00\xe1", "^[?"},
  };
  // A path is the machine's own text: shown byte for byte on either console.
  const std::string path = "/bbs/k\xc3\xb6ln/\xe1";
  for (const auto& c : cases) {
    const ScopedLocale locale(c.locale);
    PipeConsole console;
    EXPECT_EQ(console.platform.console_utf8(), std::string(c.locale) == "C.UTF-8");
    console.platform.console_show("Version 1.00\xe1");
    EXPECT_EQ(console.out.read_all_now(), c.shown) << c.locale;
    console.platform.console_show_typed("\x1b\xe1");
    EXPECT_EQ(console.out.read_all_now(), c.typed) << c.locale;
    console.platform.console_show_path(path);
    EXPECT_EQ(console.out.read_all_now(), path) << c.locale;
  }
}

TEST(PosixConsole, OutputNeverBlocksOnAConsoleThatTakesNothing) {
  Pty pty;  // nobody reads the master while the door writes
  auto p = std::make_unique<PosixPlatform>(pty.slave, pty.slave);
  const std::string block(64 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 16; ++i)
    p->console_show(block);
  EXPECT_LT(seconds_since(start), 1.0);
  // The queued text still reaches a console that starts reading again.
  std::string drained;
  std::thread reader([&] { drained = pty.read_master(16 * block.size(), 20.0); });
  p.reset();
  reader.join();
  EXPECT_EQ(drained.size(), 16 * block.size());
}

// ---- Signals ---------------------------------------------------------------

TEST(PosixSignals, EndTheWaitUnlessHeld) {
  PipeConsole console;
  PosixPlatform& p = console.platform;

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);  // blocked: stays pending until the wait
  const auto start = std::chrono::steady_clock::now();
  try {
    p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{});
    ADD_FAILURE() << "no SignalEnd";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, SIGTERM);
  }
  EXPECT_LT(seconds_since(start), 1.0);

  p.hold_signals();
  p.hold_signals();
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  p.wait_until(p.monotonic_now() + 50'000'000, WaitFor{});  // held: the wait goes on
  p.release_signals();                                      // still held once
  try {
    p.release_signals();
    ADD_FAILURE() << "no SignalEnd at the last release";
  } catch (const SignalEnd& end) {
    EXPECT_EQ(end.signal_number, SIGINT);
  }
  p.wait_until(p.monotonic_now(), WaitFor{});  // taken once: nothing left
}

TEST(PosixSignals, TerminatingSignalsStayBlockedAfterTheEnd) {
  sigset_t before;
  sigprocmask(SIG_BLOCK, nullptr, &before);
  {
    PipeConsole console;
    sigset_t during;
    sigprocmask(SIG_BLOCK, nullptr, &during);
    EXPECT_TRUE(sigismember(&during, SIGHUP));
    EXPECT_TRUE(sigismember(&during, SIGTERM));
  }
  sigset_t after;
  sigprocmask(SIG_BLOCK, nullptr, &after);
  // The rest of the mask is given back ...
  EXPECT_EQ(sigismember(&after, SIGUSR1), sigismember(&before, SIGUSR1));
  // ... but a terminating signal that comes after the door has ended stays
  // pending instead of ending the process with another status than the door's.
  for (int sig : {SIGHUP, SIGINT, SIGTERM})
    EXPECT_TRUE(sigismember(&after, sig));
  ASSERT_EQ(raise(SIGTERM), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_TRUE(sigismember(&pending, SIGTERM));
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  const timespec zero{0, 0};
  EXPECT_EQ(sigtimedwait(&term, nullptr, &zero), SIGTERM);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// ---- Clock -----------------------------------------------------------------

TEST(PosixClock, WallClockIsTheLocalTime) {
  PipeConsole console;
  const time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  const WallClock w = console.platform.wall_clock_now();
  EXPECT_EQ(w.year, local.tm_year + 1900);
  EXPECT_EQ(w.month, local.tm_mon + 1);
  EXPECT_EQ(w.day, local.tm_mday);
  EXPECT_GE(w.hundredths, 0);
  EXPECT_LE(w.hundredths, 99);
  const MonoTime a = console.platform.monotonic_now();
  console.platform.wait_until(a + 20'000'000, WaitFor{});
  EXPECT_GE(console.platform.monotonic_now() - a, 20'000'000);
}

}  // namespace
}  // namespace tolvane
