// Tests of the serial device over real pseudo-terminals and files: the open
// through the com1/com2 link and its line settings, the errors of absent,
// non-terminal and vanished devices, modem-control writes that reach a device
// or report that they cannot, and bytes both ways unchanged.
#include "posix/serial_device.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "caller_io/caller_link.h"
#include "common/fatal_error.h"
#include "posix/posix_test_support.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using test_support::fatal_of;
using test_support::PipeConsole;
using test_support::Pty;
using test_support::ScopedLocale;
using test_support::seconds_since;
using test_support::TempDir;

// The settings belong to the terminal, not to one descriptor, so the test reads them through its
// own `pty.slave`, before and after the door has used the device by way of the link.
TEST(PosixSerial, OpensThroughTheLinkRawWithoutCarrierOrHangUpOnClose) {
  TempDir dir;
  Pty pty;
  const std::string link = dir.at("com1");
  std::filesystem::create_symlink(pty.slave_path, link);
  // The device starts as a fresh terminal: cooked, hang-up-on-close on.
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  // Set by hand so that finding the flag clear at the end shows the open cleared it, rather than
  // that it was never on.
  before.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  {
    // The console and its platform are destroyed at the end of this block, so the settings checked
    // below are those left once every descriptor the platform kept is closed too.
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
  // CSIZE is a mask of several bits, so the field is compared whole; a test for non-zero would
  // also pass for CS6 or CS7.
  EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(after.c_cflag & CLOCAL, 0u);
  EXPECT_NE(after.c_cflag & CREAD, 0u);
  EXPECT_EQ(after.c_cflag & (HUPCL | CRTSCTS | PARENB | CSTOPB), 0u);
  // termios does not promise that B2400 equals the number 2400, so the constant is compared.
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
  // True says that the device was reached, not that a line changed: a pseudo-terminal has no DTR
  // or RTS to set.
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
  // A missing name, a link to nothing, a file that is no terminal, a directory, and a path that
  // runs through a plain file must all give the same error.
  for (const std::string& path :
       {dir.at("com1"), dir.at("dangling"), regular, dir.path(), dir.at("plain-file/com1")}) {
    const FatalError e = fatal_of([&] { console.platform.serial_open(path, 2400); });
    EXPECT_EQ(e.text(), error_text::kDeviceUnavailable) << path;
    // The error names the path as the caller gave it: for the dangling link that is `dangling`,
    // not its target.
    EXPECT_EQ(e.subject(), path);
    EXPECT_FALSE(console.platform.serial_is_open());
  }
}

TEST(PosixSerial, SpeedOutsideTheTableIsBadFileName) {
  Pty pty;
  PipeConsole console;
  // The device itself is good, so only the speed can fail; 2401 is not rounded to the 2400 that
  // other tests open with.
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
  // The directory exists but holds no `com2`, so dropping DTR finds no device and gives one
  // console line instead of a fatal error.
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
  // On a cooked terminal 0x03 would raise an interrupt and 0x11 and 0x13 would be taken as flow
  // control. The length 10 counts nine characters and the literal's closing NUL, so a zero byte is
  // sent as well.
  const std::string in("at\r\n\x7f\x03\x11\x13\xff", 10);
  pty.write_master(in);
  // One deadline serves both loops, so lost bytes fail the comparison after about two seconds
  // instead of hanging the test.
  const MonoTime deadline = p.monotonic_now() + 2 * kNanosPerSecond;
  while (!p.serial_input_pending() && p.monotonic_now() < deadline) {
    p.wait_until(deadline, WaitFor{.serial_input = true});
  }
  std::string got;
  while (got.size() < in.size() && p.monotonic_now() < deadline) {
    got += p.serial_read(64);
    // Input may arrive in pieces. Once all ten bytes are in, another wait would only sleep until
    // the deadline.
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
    // Closing the master hangs up the slave side, as when a serial adapter is pulled out.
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
    // The wait was allowed five seconds, so ending within one shows that the hang-up woke it, not
    // the timeout.
    EXPECT_LT(seconds_since(start), 1.0);
  }
}

}  // namespace
}  // namespace tolvane
