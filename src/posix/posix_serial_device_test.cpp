// Tests of the serial device over real pseudo-terminals and files: the open
// through the com1/com2 link and its line settings, the errors of absent,
// non-terminal and vanished devices, modem-control writes that reach a device
// or report that they cannot, bytes both ways unchanged, the device's UUCP lock
// in a lock directory of the test's own with real processes as other holders,
// the device's flock (the kernel's table read, another process's flock refused,
// the door's own kept from the first open to the end), and links that lead to
// the door's own console or controlling terminal, each refusal naming which.
#include "posix/posix_serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "caller_io/caller_link.h"
#include "common/fatal_error.h"
#include "posix/device_flock.h"
#include "support/child_process.h"
#include "support/pipe.h"
#include "support/pipe_console.h"
#include "support/pty.h"
#include "support/scoped_locale.h"
#include "support/temp_dir.h"
#include "support/thrown_error.h"
#include "support/time_used.h"

namespace tolvane {
namespace {

using test_support::ended_process_id;
using test_support::fatal_of;
using test_support::hdb;
using test_support::Pipe;
using test_support::PipeConsole;
using test_support::Pty;
using test_support::ScopedLocale;
using test_support::seconds_since;
using test_support::SleepingChild;
using test_support::TempDir;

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
    p.serial().open(link, 2400);
    EXPECT_TRUE(p.serial().is_open());
    p.serial().close();
    EXPECT_FALSE(p.serial().is_open());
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

TEST(PosixSerial, PseudoTerminalHasNoModemLinesAndIgnoresModemControl) {
  Pty pty;
  PipeConsole console;
  PosixPlatform& p = console.platform;
  EXPECT_FALSE(p.serial().modem_lines().present);  // no device open
  p.serial().open(pty.slave_path, 19200);
  // Reported as none, twice: the first look finds out, the second remembers.
  for (int look = 0; look < 2; ++look) {
    const ModemLines lines = p.serial().modem_lines();
    EXPECT_FALSE(lines.present);
    EXPECT_TRUE(lines.dsr);
    EXPECT_TRUE(lines.cts);
    EXPECT_FALSE(lines.dcd);
  }
  EXPECT_TRUE(p.serial().set_modem_control(pty.slave_path, false, false));  // open device
  p.serial().close();
  // The device kept for control.
  EXPECT_TRUE(p.serial().set_modem_control(pty.slave_path, true, false));
  EXPECT_EQ(console.out.read_all_now(), "");
  EXPECT_FALSE(p.serial().modem_lines().present);  // closed again
}

TEST(PosixSerial, AbsentOrNonTerminalDevicesAreUnavailable) {
  TempDir dir;
  std::filesystem::create_symlink(dir.at("no-such-device"), dir.at("dangling"));
  const std::string regular = dir.write("plain-file", "not a terminal\r\n");
  PipeConsole console;
  for (const std::string& path :
       {dir.at("com1"), dir.at("dangling"), regular, dir.path(), dir.at("plain-file/com1")}) {
    const FatalError e = fatal_of([&] { console.platform.serial().open(path, 2400); });
    EXPECT_EQ(e.text(), error_text::kDeviceUnavailable) << path;
    EXPECT_EQ(e.subject(), path);
    EXPECT_FALSE(console.platform.serial().is_open());
  }
}

TEST(PosixSerial, SpeedOutsideTheTableIsBadFileName) {
  Pty pty;
  PipeConsole console;
  const FatalError e = fatal_of([&] { console.platform.serial().open(pty.slave_path, 2401); });
  EXPECT_EQ(e.text(), error_text::kBadFileName);
}

TEST(PosixSerial, ModemControlOnAnUnreachableDeviceIsReportedAndShowsNothing) {
  TempDir dir;
  std::filesystem::create_symlink(dir.at("no-such-device"), dir.at("dangling"));
  const std::string regular = dir.write("plain-file", "not a terminal\r\n");
  PipeConsole console;
  for (const std::string& path : {dir.at("com2"), dir.at("dangling"), regular}) {
    EXPECT_FALSE(console.platform.serial().set_modem_control(path, false, false)) << path;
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
  ASSERT_TRUE(console.platform.console().utf8());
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
  p.serial().open(pty.slave_path, 2400);
  const std::string out("Hello\r\n\b\t\x1a\xe1", 10);
  EXPECT_EQ(p.serial().write(out), out.size());
  // What has left the device is not taken back by a discard, even while the
  // other side has not read it yet.
  p.serial().discard_output();
  EXPECT_EQ(pty.read_master(out.size()), out);

  EXPECT_FALSE(p.serial().input_pending());
  char buffer[64];
  EXPECT_EQ(p.serial().read(buffer, 16), 0u);
  const std::string in("at\r\n\x7f\x03\x11\x13\xff", 10);
  pty.write_master(in);
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (!p.serial().input_pending() && p.monotonic_now() < deadline) {
    p.wait_until(deadline, WaitFor{.serial_input = true});
  }
  std::string got;
  while (got.size() < in.size() && p.monotonic_now() < deadline) {
    got.append(buffer, p.serial().read(buffer, sizeof buffer));
    if (got.size() < in.size())
      p.wait_until(deadline, WaitFor{.serial_input = true});
  }
  EXPECT_EQ(got, in);
  EXPECT_EQ(p.serial().output_pending(), 0u);
}

TEST(PosixSerial, VanishedOtherSideIsDeviceIoError) {
  for (const bool from_wait : {false, true}) {
    Pty pty;
    PipeConsole console;
    PosixPlatform& p = console.platform;
    p.serial().open(pty.slave_path, 2400);
    pty.close_master();
    const auto start = std::chrono::steady_clock::now();
    const FatalError e = fatal_of([&] {
      if (from_wait) {
        p.wait_until(p.monotonic_now() + 5 * kNanosPerSecond, WaitFor{.serial_input = true});
      } else {
        p.serial().input_pending();
      }
    });
    EXPECT_EQ(e.text(), error_text::kDeviceIoError) << "from_wait=" << from_wait;
    EXPECT_EQ(e.subject(), pty.slave_path);
    EXPECT_LT(seconds_since(start), 1.0);
  }
}

// ---- The lock ----------------------------------------------------------------

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void write_file(const std::string& path, const std::string& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  std::fclose(f);
}

// A pseudo-terminal behind a com1 link, and a platform on a pipe console that
// locks its devices in `lock_directory`.
struct LockedLine {
  explicit LockedLine(const std::string& lock_directory)
      : lock_path(lock_directory + "/" + lock_file_name(pty.slave_path)),
        platform(in.fds[0], out.fds[1], lock_directory) {
    std::filesystem::create_symlink(pty.slave_path, com1);
  }
  // Whatever the platform showed on its console so far.
  std::string console() const { return out.read_all_now(); }
  // Sets the device up as another program holding it would have it (cooked,
  // hang-up-on-close, 9600); gives those settings.
  termios holders_settings() {
    termios t{};
    EXPECT_EQ(tcgetattr(pty.slave, &t), 0);
    t.c_cflag |= HUPCL;
    cfsetospeed(&t, B9600);
    EXPECT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
    EXPECT_EQ(tcgetattr(pty.slave, &t), 0);
    return t;
  }

  TempDir node;
  Pty pty;
  Pipe in;
  Pipe out;
  const std::string com1 = node.at("com1");
  const std::string lock_path;
  PosixPlatform platform;
};

TEST(PosixSerialLock, TakenAtTheFirstOpenKeptAcrossTheReopenAndRemovedAtTheEnd) {
  TempDir locks;
  std::string lock_path;
  {
    LockedLine line(locks.path());
    lock_path = line.lock_path;
    // A stale lock, of a program that has ended, is replaced.
    write_file(lock_path, hdb(ended_process_id()));
    PosixPlatform& p = line.platform;
    p.serial().open(line.com1, 2400);
    EXPECT_EQ(TempDir::read(lock_path), hdb(getpid()));
    EXPECT_EQ(TempDir::mode(lock_path), 0644u);
    const ino_t taken = inode_of(lock_path);
    // The callback's hang-up: the port closed, DTR lowered and raised, re-opened.
    p.serial().close();
    EXPECT_EQ(inode_of(lock_path), taken);
    EXPECT_TRUE(p.serial().set_modem_control(line.com1, false, false));
    EXPECT_TRUE(p.serial().set_modem_control(line.com1, true, false));
    p.serial().open(line.com1, 2400);
    EXPECT_EQ(inode_of(lock_path), taken);
    EXPECT_EQ(TempDir::read(lock_path), hdb(getpid()));
    EXPECT_EQ(line.console(), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(locks.path()));
}

TEST(PosixSerialLock, TakenBeforeTheOpenAndRemovedAfterAFatalError) {
  // /dev/null is a character device but no terminal: the open fails after the
  // lock was taken, and the lock goes when the platform does. The lock is named
  // after the device at the end of every link, as for com1 pointing at a
  // /dev/serial/by-id/ link of a USB device: never after a link's own name.
  for (const bool through_by_id_link : {false, true}) {
    SCOPED_TRACE(through_by_id_link ? "com1 -> by-id link -> /dev/null" : "com1 -> /dev/null");
    TempDir locks;
    TempDir node;
    std::string target = "/dev/null";
    if (through_by_id_link) {
      std::filesystem::create_directories(node.at("by-id"));
      target = node.at("by-id/usb-Maker_Modem_0001-if00");
      std::filesystem::create_symlink("/dev/null", target);
    }
    std::filesystem::create_symlink(target, node.at("com1"));
    {
      Pipe in;
      Pipe out;
      PosixPlatform p(in.fds[0], out.fds[1], locks.path());
      const FatalError e = fatal_of([&] { p.serial().open(node.at("com1"), 2400); });
      EXPECT_EQ(e.text(), error_text::kDeviceUnavailable);
      EXPECT_EQ(e.subject(), node.at("com1"));
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locks.path()),
                              std::filesystem::directory_iterator()),
                1);
      EXPECT_EQ(TempDir::read(locks.at("LCK..null")), hdb(getpid()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks.path()));
  }
}

TEST(PosixSerialLock, AnotherLiveHolderIsRefusedBeforeTheOpen) {
  SleepingChild holder;
  const struct {
    std::string content;
    std::string why;
  } cases[] = {
      {hdb(holder.pid()), "locked by process " + std::to_string(holder.pid()) + " in <lock>"},
      {"", "locked: <lock> holds no process id yet"},  // a lock being written
  };
  for (const auto& c : cases) {
    TempDir locks;
    LockedLine line(locks.path());
    const termios before = line.holders_settings();
    write_file(line.lock_path, c.content);
    const ino_t held = inode_of(line.lock_path);

    const FatalError e = fatal_of([&] { line.platform.serial().open(line.com1, 2400); });
    std::string why = c.why;
    if (const auto at = why.find("<lock>"); at != std::string::npos)
      why.replace(at, 6, line.lock_path);
    EXPECT_EQ(e.text(), error_text::kDeviceUnavailable);
    EXPECT_EQ(e.subject(), line.com1 + " (" + why + ")");
    EXPECT_FALSE(line.platform.serial().is_open());
    termios after{};
    ASSERT_EQ(tcgetattr(line.pty.slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(TempDir::read(line.lock_path), c.content);
    EXPECT_EQ(inode_of(line.lock_path), held);
    EXPECT_EQ(line.pty.read_master(1, 0.1), "");  // nothing reached the line
  }
}

TEST(PosixSerialLock, AnAncestorsLockIsSharedAndLeftAlone) {
  TempDir locks;
  std::string lock_path;
  ino_t held = 0;
  {
    LockedLine line(locks.path());
    lock_path = line.lock_path;
    // The test's parent stands for the host that started the door.
    write_file(lock_path, hdb(getppid()));
    held = inode_of(lock_path);
    line.platform.serial().open(line.com1, 2400);
    line.platform.serial().close();
    line.platform.serial().open(line.com1, 2400);
    EXPECT_EQ(line.console(), "Tolvane: " + line.com1 + " shared under the lock of process " +
                                  std::to_string(getppid()) + "\n");
  }
  EXPECT_EQ(TempDir::read(lock_path), hdb(getppid()));
  EXPECT_EQ(inode_of(lock_path), held);
}

TEST(PosixSerialLock, WithoutALockDirectoryOneConsoleLineAndTheDeviceOpens) {
  TempDir elsewhere;
  const struct {
    std::string directory;
    std::string why;
  } cases[] = {
      {"", "no lock directory /run/lock or /var/lock"},
      {elsewhere.at("lock"), elsewhere.at("lock") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    LockedLine line(c.directory);
    line.platform.serial().open(line.com1, 2400);
    line.platform.serial().close();
    line.platform.serial().open(line.com1, 2400);
    EXPECT_TRUE(line.platform.serial().is_open());
    EXPECT_EQ(line.console(), "Tolvane: no lock for " + line.com1 + " (" + c.why + ")\n");
  }
}

TEST(PosixSerialLock, ModemControlLeavesADeviceAnotherProcessLockedAlone) {
  TempDir locks;
  LockedLine line(locks.path());
  const std::string com2 = line.node.at("com2");
  std::filesystem::create_symlink(line.pty.slave_path, com2);
  {
    SleepingChild holder;
    write_file(line.lock_path, hdb(holder.pid()));
    EXPECT_FALSE(line.platform.serial().set_modem_control(com2, false, false));
    CallerLink link(line.platform, line.node.path());
    link.choose_modem_control("2");
    link.drop_dtr();
    EXPECT_EQ(line.console(), "Tolvane: no modem-control on " + com2 + " (Device unavailable)\n");
  }
  // Its holder has ended, or it is an ancestor's: the write goes through.
  EXPECT_TRUE(line.platform.serial().set_modem_control(com2, false, false));
  write_file(line.lock_path, hdb(getppid()));
  EXPECT_TRUE(line.platform.serial().set_modem_control(com2, true, false));
  EXPECT_EQ(TempDir::read(line.lock_path), hdb(getppid()));
  // Process 1 is every process's ancestor, yet no holder the door trusts.
  write_file(line.lock_path, hdb(1));
  EXPECT_FALSE(line.platform.serial().set_modem_control(com2, true, false));
}

// ---- The flock -----------------------------------------------------------------

// Whether another process can take the device's flock now.
bool another_process_can_flock(const std::string& path) {
  try {
    const test_support::LockHolder other(path, test_support::LockHolder::Flock{});
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST(PosixSerialFlock, TakenAtTheFirstOpenAndKeptAcrossTheReopenUntilTheEnd) {
  TempDir locks;
  LockedLine line(locks.path());
  PosixSerialDevice& serial = line.platform.serial();
  EXPECT_TRUE(another_process_can_flock(line.pty.slave_path));
  serial.open(line.com1, 2400);
  EXPECT_FALSE(another_process_can_flock(line.pty.slave_path));
  // The callback's hang-up: closed, DTR lowered and raised, re-opened.
  serial.close();
  EXPECT_FALSE(another_process_can_flock(line.pty.slave_path));
  EXPECT_TRUE(serial.set_modem_control(line.com1, false, false));
  serial.open(line.com1, 2400);
  EXPECT_FALSE(another_process_can_flock(line.pty.slave_path));
  serial.give_back();
  EXPECT_TRUE(another_process_can_flock(line.pty.slave_path));
  EXPECT_EQ(line.console(), "");
}

TEST(PosixSerialFlock, AnotherProcessesFlockIsRefusedBeforeAnythingIsWritten) {
  TempDir locks;
  LockedLine line(locks.path());
  const termios before = line.holders_settings();
  const test_support::LockHolder picocom(line.pty.slave_path, test_support::LockHolder::Flock{});
  const FatalError e = fatal_of([&] { line.platform.serial().open(line.com1, 2400); });
  EXPECT_EQ(e.text(), error_text::kDeviceUnavailable);
  EXPECT_EQ(e.subject(),
            line.com1 + " (locked by process " + std::to_string(picocom.pid()) + " with flock)");
  EXPECT_FALSE(line.platform.serial().is_open());
  termios after{};
  ASSERT_EQ(tcgetattr(line.pty.slave, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(line.pty.read_master(1, 0.1), "");
  // No lock file was written for a device the door does not get.
  EXPECT_TRUE(std::filesystem::is_empty(locks.path()));
  // Nor does a modem-control write reach it through another port's link.
  const std::string com2 = line.node.at("com2");
  std::filesystem::create_symlink(line.pty.slave_path, com2);
  EXPECT_FALSE(line.platform.serial().set_modem_control(com2, false, false));
}

TEST(PosixSerialFlock, TheDoorsOwnFlockIsSharedAndNoneTakenBeside) {
  // The test process stands for the door's ancestor that holds the flock on
  // the line while it runs the door.
  TempDir locks;
  LockedLine line(locks.path());
  const int held = ::open(line.pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  line.platform.serial().open(line.com1, 2400);
  EXPECT_TRUE(line.platform.serial().is_open());
  EXPECT_EQ(line.console(), "Tolvane: " + line.com1 + " shared under the flock of process " +
                                std::to_string(getpid()) + "\n");
  line.platform.serial().give_back();
  // The flock is still the holder's.
  EXPECT_FALSE(another_process_can_flock(line.pty.slave_path));
  ::close(held);
}

TEST(PosixSerialFlock, TheKernelsTableIsReadForTheDevicesFileAlone) {
  const std::string table =
      "1: FLOCK  ADVISORY  WRITE 4321 00:19:7 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 999 00:19:7 0 EOF\n"  // a waiter
      "2: POSIX  ADVISORY  WRITE 555 00:19:7 0 EOF\n"     // a record lock
      "3: FLOCK  ADVISORY  READ 777 00:19:8 0 EOF\n"      // another inode
      "4: FLOCK  ADVISORY  WRITE 778 00:1a:7 0 EOF\n"     // another file system
      "5: FLOCK  ADVISORY  READ 0 00:19:7 0 EOF\n"        // a taker not visible
      "6: OFDLCK ADVISORY  WRITE -1 00:19:7 0 EOF\n"
      "garbage\n"
      "7: FLOCK  ADVISORY  WRITE 12 fd:01:7 0 EOF";  // no line end at the end
  EXPECT_EQ(flock_takers(table, makedev(0, 0x19), 7), (std::vector<pid_t>{4321, 0}));
  EXPECT_EQ(flock_takers(table, makedev(0xfd, 1), 7), std::vector<pid_t>{12});
  EXPECT_TRUE(flock_takers("", makedev(0, 0x19), 7).empty());

  SleepingChild live;
  const struct {
    pid_t taker;
    FlockJudgement::Kind kind;
    std::string why;
  } cases[] = {
      {getpid(), FlockJudgement::Kind::ancestor, ""},
      {getppid(), FlockJudgement::Kind::ancestor, ""},
      {1, FlockJudgement::Kind::held, "locked by process 1 with flock"},
      {live.pid(), FlockJudgement::Kind::held,
       "locked by process " + std::to_string(live.pid()) + " with flock"},
      {ended_process_id(), FlockJudgement::Kind::held, "held with flock"},
      {0, FlockJudgement::Kind::held, "held with flock"},
  };
  for (const auto& c : cases) {
    const FlockJudgement judged = judge_flock_taker(c.taker);
    EXPECT_EQ(judged.kind, c.kind) << c.taker;
    EXPECT_EQ(judged.why, c.why) << c.taker;
  }
}

// ---- The door's own console ----------------------------------------------------

TEST(PosixSerialConsole, ALinkToTheConsoleIsUnavailableAndTakesNoLock) {
  TempDir node;
  TempDir locks;
  Pty console;
  std::filesystem::create_symlink(console.slave_path, node.at("com1"));
  PosixPlatform p(console.slave, console.slave, locks.path());
  const FatalError e = fatal_of([&] { p.serial().open(node.at("com1"), 2400); });
  EXPECT_EQ(e.text(), error_text::kDeviceUnavailable);
  EXPECT_EQ(e.subject(), node.at("com1") + " (it is the door's console)");
  EXPECT_FALSE(p.serial().set_modem_control(node.at("com1"), false, false));
  EXPECT_TRUE(std::filesystem::is_empty(locks.path()));
}

TEST(PosixSerialConsole, ALinkToTheControllingTerminalIsUnavailable) {
  // A child in a session of its own, whose controlling terminal is a
  // pseudo-terminal that is not its console; a link to /dev/tty or to that
  // terminal's own name is refused. The child reports by its exit status.
  TempDir node;
  TempDir locks;
  Pty terminal;
  std::filesystem::create_symlink("/dev/tty", node.at("com1"));
  std::filesystem::create_symlink(terminal.slave_path, node.at("com2"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setsid() < 0 || ioctl(terminal.slave, TIOCSCTTY, 0) != 0)
      _exit(10);
    int refused = 0;
    {
      Pipe in;
      Pipe out;
      PosixPlatform p(in.fds[0], out.fds[1], locks.path());
      for (const char* name : {"com1", "com2"}) {
        try {
          p.serial().open(node.at(name), 2400);
        } catch (const FatalError& e) {
          if (e.text() == error_text::kDeviceUnavailable &&
              e.subject() == node.at(name) + " (it is the door's controlling terminal)")
            ++refused;
        }
        if (!p.serial().set_modem_control(node.at(name), false, false))
          ++refused;
      }
    }
    _exit(refused);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << "refusals of the four uses";
  EXPECT_TRUE(std::filesystem::is_empty(locks.path()));
}

}  // namespace
}  // namespace tolvane
