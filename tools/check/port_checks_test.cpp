// Tests of the checks of the port lines and the com1/com2 links, and of the
// terminal test without sysfs.
#include "port_checks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checker_fixture.h"
#include "posix/posix_platform.h"
#include "support/sample_bbs.h"

namespace tolvane::check {
namespace {

// Pins down the diagnostics for the port line, the speed line and the com1 link, word for word.
// Two tables of cases each pair a change to the sample BBS with the lines expected, the last of
// them the count of errors and warnings. The closing test needs a system whose /sys or /proc/tty
// is hidden, so it links com1 to each device in turn and has the checker run in a forked child
// with its own mounts. The child's text comes back through a pipe and is compared line by line.
const std::string kModem = "a caller on the modem ends the door with ";

INSTANTIATE_TEST_SUITE_P(
    Port, CheckerCases,
    ::testing::Values(
        Case{"port 01 hangs up the other port",
             config_line(2, "01"),
             {"{cfg}:2: error: line 2 \"01\" opens port 1, but only the text \"1\" makes the "
              "hang-up before the callback drop DTR on port 1: it drops DTR on port 2 (com2) "
              "instead, and the callback dials on a line that was never hung up; fix: write "
              "exactly 1 on line 2",
              "1 error, 0 warnings"}},
        Case{"port 3 does not exist",
             config_line(2, "3"),
             {"{cfg}:2: error: line 2 \"3\" names no port (the last digit of its number must be "
              "1 or 2): " +
                  kModem + "\"Device unavailable\"; fix: write 1 on line 2 for com1 (2 for com2)",
              "1 error, 0 warnings"}},
        Case{"port 0: local logins only",
             [](SampleBbs& b) {
               // config_line gives back a change to make, and the second pair of parentheses makes
               // it at once, so this case can alter the configuration and the door information
               // together.
               config_line(2, "0")(b);
               b.write_door_info("LOCAL", 2, "SECRET");
             },
             {"{cfg}:2: warning: line 2 \"0\" names no serial port: only local logins work, and "
              "the door cannot call back a caller on the modem; fix: if the node has a modem, "
              "write 1 on line 2 for com1 (2 for com2)",
              "0 errors, 1 warning"}},
        Case{"speed N with a port",
             config_line(3, "N"),
             {"{cfg}:3: error: line 3 \"N\" gives speed 0, which no port opens: " + kModem +
                  "\"Bad file name\"; fix: write the modem's speed on line 3, such as 2400",
              "1 error, 0 warnings"}},
        Case{"speed no port opens",
             config_line(3, "2401"),
             {"{cfg}:3: error: line 3 \"2401\" gives a speed no port opens (75, 110, 150, 300, "
              "600, 1200, 1800, 2400, 4800, 9600, 19200): " +
                  kModem + "\"Bad file name\"; fix: write one of those speeds on line 3",
              "1 error, 0 warnings"}},
        Case{"negative speed opens at its size", config_line(3, "-2400"), {"0 errors, 0 warnings"}},
        Case{"no com1 link",
             com1_link(""),
             {"{node}/com1: error: no com1 link for port 1 of configuration line 2: " + kModem +
                  "\"Device unavailable\"; local logins still work; fix: link it to the modem's "
                  "serial device, as with ln -s /dev/ttyS0 {node}/com1",
              "1 error, 0 warnings"}},
        Case{"dangling com1 link",
             com1_link("/nonexistent/ttyUSB9"),
             {"{node}/com1: error: com1 is a link to \"/nonexistent/ttyUSB9\", which does not "
              "exist: " +
                  kModem +
                  "\"Device unavailable\"; fix: link com1 to the modem's serial device, as with ln "
                  "-sfn /dev/ttyS0 {node}/com1",
              "1 error, 0 warnings"}},
        Case{"com1 leads to no terminal",
             com1_link("/dev/null"),
             {"{node}/com1: error: com1 leads to \"/dev/null\", which is not a terminal device: " +
                  kModem +
                  "\"Device unavailable\"; fix: link com1 to the modem's serial device, as with ln "
                  "-sfn /dev/ttyS0 {node}/com1",
              "1 error, 0 warnings"}},
        Case{"com1 in upper case is found",
             [](SampleBbs& b) { fs::rename(b.node_dir + "/com1", b.node_dir + "/COM1"); },
             {"0 errors, 0 warnings"}}),
    name_of<Case>);

// A character device node in the fixture, for devices a machine may lack.
std::function<void(SampleBbs&)> com1_to_device(unsigned major_number, unsigned minor_number,
                                               std::string fallback) {
  // The change runs only after this function has returned, so the lambda captures by copy;
  // captured by reference, the numbers and the fallback path would be gone by then.
  return [=](SampleBbs& b) {
    // The node lies under the fixture's root, which is why the expected text of the virtual
    // console case names {root}/device.
    const std::string node = b.root + "/device";
    // Making a device node takes privilege, and mknod then fails without it; in that event the
    // link goes to the fallback path instead. Major 4 with minor 5, as the case below passes them,
    // are the numbers of /dev/tty5.
    const bool made =
        ::mknod(node.c_str(), S_IFCHR | 0600, makedev(major_number, minor_number)) == 0;
    com1_link(made ? node : fallback)(b);
  };
}

// An error exactly where the door ends with an error or never takes a line,
// a warning where it works but not as written, and nothing where it works.
INSTANTIATE_TEST_SUITE_P(
    AsTheDoorDoes, CheckerCases,
    ::testing::Values(
        Case{"com1 to /dev/tty",
             com1_link("/dev/tty"),
             {"{node}/com1: error: com1 leads to \"/dev/tty\", the controlling terminal of "
              "whichever process opens it: for the door that is its own terminal, so " +
                  kModem +
                  "\"Device unavailable\"; fix: link com1 to the modem's serial device, as with ln "
                  "-sfn /dev/ttyS0 {node}/com1",
              "1 error, 0 warnings"}},
        Case{"com1 to the system console",
             com1_link("/dev/console"),
             {"{node}/com1: warning: com1 leads to \"/dev/console\", the system console, not a "
              "serial line: the door refuses it with \"Device unavailable\" when it runs on that "
              "console itself; fix: link com1 to the modem's serial device, as with ln -sfn "
              "/dev/ttyS0 {node}/com1",
              "0 errors, 1 warning"},
             needs_access("/dev/console")},
        Case{"com1 to a virtual console",
             com1_to_device(4, 5, "/dev/tty5"),
             {"{node}/com1: warning: com1 leads to \"{root}/device\", a virtual console, not a "
              "serial line: the door refuses it with \"Device unavailable\" when it runs on that "
              "console itself; fix: link com1 to the modem's serial device, as with ln -sfn "
              "/dev/ttyS0 {node}/com1",
              "0 errors, 1 warning"},
             needs_root("make the virtual console's device node")}),
    name_of<Case>);

// Runs the checker in a child in a mount namespace of its own, with an empty
// file system over each of `hidden` (as in a container without sysfs); gives
// its standard output.
std::vector<std::string> check_with_hidden(const std::vector<std::string>& args,
                                           const std::vector<std::string>& hidden) {
  // out[0] is the end the parent reads and out[1] the end the child writes; the pipe has to exist
  // before the fork for both to hold it.
  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe");
  // The mounts are changed in a child because unshare acts on the calling process: done here, it
  // would hide /sys from the tests that follow as well.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // A new mount namespace starts as a copy whose mounts may still share events with the old one.
    // Making the whole tree private has to come before the mounts below, or the empty file systems
    // could spread to the machine itself. Status 125 stands for a failed set-up.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(125);
    // An empty tmpfs on top makes the files beneath it impossible to find by path, while the real
    // file system stays untouched. These mounts vanish with the namespace when the child ends.
    for (const std::string& place : hidden) {
      if (::mount("none", place.c_str(), "tmpfs", 0, nullptr) != 0)
        ::_exit(125);
    }
    // The platform gets /dev/null for both descriptors, so it has no hold on the terminal the
    // tests run in.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    PosixPlatform platform(null_fd, null_fd);
    std::ostringstream text;
    // What lands in err stays in the child; only text is sent to the parent.
    std::ostringstream err;
    run_checker(args, platform, text, err);
    const std::string bytes = text.str();
    // Status 0 means that the whole text went into the pipe, not that the checker found nothing
    // wrong; a short write gives 126. Leaving by _exit keeps the child from running the test
    // program's exit handlers and flushing its copied output buffers a second time.
    const bool written =
        ::write(out[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::_exit(written ? 0 : 126);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // read reports the end only once no write end is open, hence the parent's close of out[1] first.
  // Reading comes before waitpid, since a child with more text than the pipe holds would block in
  // write while the parent waited for it.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A child killed by a signal, or one that left with 125 or 126, throws here, so that a failed
  // set-up is not mistaken for a checker that printed nothing.
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
    throw std::runtime_error("the checker in its own mount namespace did not run");
  return lines_of(text);
}

// Without /sys the kernel's list of tty drivers tells a terminal from another
// device; without that too, the checker says that it cannot tell.
TEST_F(CheckerTest, TerminalOrNotWithoutSysfs) {
  // Without this skip, the child's unshare would fail for an ordinary user and the helper would
  // throw.
  if (::geteuid() != 0)
    GTEST_SKIP() << "a mount namespace needs root (the tests run as uid " << ::geteuid() << ")";
  struct Row {
    std::string target;
    std::vector<std::string> hidden;
    std::vector<std::string> expected;
  };
  const std::string com1 = bbs_.node_dir + "/com1";
  // With /sys alone hidden, the driver list must still tell /dev/null from the pty and the serial
  // port. With /proc/tty hidden too, the same /dev/null drops from an error to a warning that
  // shows its numbers, 1:3.
  const std::vector<Row> rows = {
      {"/dev/null",
       {"/sys"},
       {com1 +
            ": error: com1 leads to \"/dev/null\", which is not a terminal device: a caller "
            "on the modem ends the door with \"Device unavailable\"; fix: link com1 to the "
            "modem's serial device, as with ln -sfn /dev/ttyS0 " +
            com1,
        "1 error, 0 warnings"}},
      {pty_.slave_path, {"/sys"}, {"0 errors, 0 warnings"}},
      {"/dev/ttyS0", {"/sys"}, {"0 errors, 0 warnings"}},
      {"/dev/null",
       {"/sys", "/proc/tty"},
       {com1 +
            ": warning: com1 leads to \"/dev/null\", the character device 1:3, and the "
            "checker cannot tell whether it is a terminal: neither /sys/dev/char nor "
            "/proc/tty/drivers can be read here; if it is not one, a caller on the modem "
            "ends the door with \"Device unavailable\"; fix: make sure the link leads to the "
            "modem's serial device (ls -lL " +
            com1 +
            " shows a c and the modem's device numbers), or run the check where /sys or /proc is "
            "mounted",
        "0 errors, 1 warning"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target + " without " + ::testing::PrintToString(row.hidden));
    // stat follows links and reads the node's type without opening it, so a serial line in use is
    // not disturbed.
    struct stat st {};
    if (::stat(row.target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
      continue;  // a machine without a first serial port
    // create_symlink fails on a name that exists, so the link left by the fixture or the previous
    // row goes first; remove takes away the link, not the device it leads to.
    fs::remove(com1);
    fs::create_symlink(row.target, com1);
    EXPECT_THAT(check_with_hidden({bbs_.config_path}, row.hidden), ElementsAreArray(row.expected));
  }
}

}  // namespace
}  // namespace tolvane::check
