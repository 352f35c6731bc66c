// Checks of the configuration lines, the port links and the host's files.
#include "config_checks.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "caller_io/caller_link.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text_lines.h"
#include "file_scan.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "verify/dialer.h"

namespace tolvane::check {

namespace {

// The size of one caller's record in the host user file. It is 64 bits wide so that
// check_user_file multiplies and divides in the same type as the file size.
constexpr std::uint64_t kRecordSize = UserRecord::kSize;
// Pseudo-terminal slaves (/dev/pts/N) have these majors and no sysfs entry.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
// /dev/tty (5:0) is the controlling terminal of whoever opens it, /dev/console
// (5:1) the system console; major 4 below minor 64 are the virtual consoles
// /dev/tty0 to /dev/tty63.
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kControllingTerminalMinor = 0;
constexpr unsigned kSystemConsoleMinor = 1;
constexpr unsigned kVirtualConsoleMajor = 4;
// A count, not the last minor: 63 is the last virtual console and 64 is /dev/ttyS0, a real serial
// line. Comparisons with it must stay strict, or the first serial port would be told as a console.
constexpr unsigned kVirtualConsoleMinors = 64;
// A settle delay longer than this is taken for a mistake: the caller waits it
// out with the modem set to answer.
constexpr double kLongestUsualSettle = 60;

std::string line_text(const DoorConfig& config, int n) {
  return quoted(config.line(n));
}

// Line 10 and line 12 are kept with the blank the door puts in front; the sysop
// wrote what follows it.
std::string as_written(const DoorConfig& config, int n) {
  // The line must hold at least the leading blank, since substr(1) throws std::out_of_range on an
  // empty string. A line that is just the blank gives empty text, which level_digits then refuses.
  return config.line(n).substr(1);
}

// Digits are compared by range rather than with isdigit, so neither the locale nor a negative char
// value matters. Empty text is refused, although all_of alone would accept it.
bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text a security level has in the user record's decimal form, without the
// blank in front: digits, no leading zero, 0 to 255.
bool level_digits(const std::string& text) {
  // The length limit comes before the conversion, so stoi sees at most 999 and cannot overflow.
  // "0" and "10" go on to the range test, while "010", " 10" and "1000" stop here, and 256 falls
  // to the last line.
  if (!all_digits(text) || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
    return false;
  return std::stoi(text) <= 255;
}

std::optional<std::int16_t> rounded(const std::string& text) {
  return round_to_int16(number_from_text(text));
}

// Seconds as a sysop writes them: 129, or 9.5.
std::string seconds_text(double seconds) {
  // %.10g drops trailing zeros, so 129.0 prints as 129 and 9.5 stays 9.5. Ten significant digits
  // with sign and exponent fit well inside the 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", seconds);
  return text;
}

// This fragment ends with a blank and expects the quoted error text right after it, while
// kWhenContinuing below starts with a blank and is put after a text. Keep those blanks when
// rewording, or words run together in the messages.
const char* const kRemoteCallerEnds = "a caller on the modem ends the door with ";
const char* const kToCrLf = "; fix: convert the line ends to CR LF, as with unix2dos ";
const char* const kWhenContinuing = " when the caller chooses to continue";

void check_level_lines(const DoorConfig& config, const std::string& file, CheckReport& report) {
  const std::string level = as_written(config, 10);
  if (!level_digits(level)) {
    report.error(file, 10,
                 "line 10 " + quoted(level) +
                     " is not exactly the digits of a security level (0 to 255, no blank, no "
                     "leading zero): no caller's level ever equals it, so every caller is turned "
                     "away as not a new user; fix: write the host's new-user level on line 10 as "
                     "its bare digits, such as 10");
  }
  // Lines 11, 12 and 22 are judged by the door's own start-up check.
  const std::vector<ConfigLine> refused = refused_start_up_lines(config);
  // One list of refused lines serves the three tests below, so a configuration with several bad
  // values gets a message for each of them in one run.
  const auto is_refused = [&](ConfigLine n) {
    return std::find(refused.begin(), refused.end(), n) != refused.end();
  };
  const char* const kStops = ": the door ends at start-up with \"Illegal function call\"";
  if (is_refused(ConfigLine::kVerifiedLevel)) {
    report.error(
        file, 11,
        "line 11 " + line_text(config, 11) + " is not a verified level from 0 to 255" + kStops +
            "; fix: write the level verified callers get on line 11, from 0 to 255, such as 20");
  }
  if (is_refused(ConfigLine::kDoorInfoValue)) {
    report.error(file, 12,
                 "line 12 " + quoted(as_written(config, 12)) +
                     " lies outside the 16-bit range -32768 to 32767" + kStops +
                     "; fix: write a value from -32768 to 32767 on line 12");
  }
  if (is_refused(ConfigLine::kSettleDelay)) {
    report.error(file, 22,
                 "line 22 " + line_text(config, 22) +
                     " is not a finite number of seconds from -32768 to 32767" + kStops +
                     "; fix: write the seconds to add to the settle time on line 22, such as 0");
    // A refused settle delay has no usable number, so the arithmetic on the wait below must not be
    // reached.
    return;
  }
  const double settle = number_from_text(config.settle_delay());
  if (settle + Dialer::kSettleBase <= 0) {
    report.warning(file, 22,
                   "line 22 " + line_text(config, 22) +
                       " plus 9 seconds gives no wait between re-opening the port and dialing; "
                       "fix: write 0 on line 22, or the seconds the modem needs beyond 9");
  } else if (settle > kLongestUsualSettle) {
    report.warning(file, 22,
                   "line 22 " + line_text(config, 22) + " adds " + seconds_text(settle) +
                       " seconds to the 9-second settle time: the door waits " +
                       seconds_text(settle + Dialer::kSettleBase) +
                       " seconds after re-opening the port before it dials, while the caller "
                       "waits for the call; fix: write 0 on line 22, or the few seconds the "
                       "modem needs beyond 9");
  }
}

// The path the door opens for line 1 (the door directory), 4, 8 or 9, mapped as
// the door's account maps it.
std::string mapped_line_path(int n, const CheckContext& ctx) {
  switch (n) {
    case 1:
      return directory_of(ctx.door.welcome);
    case 4:
      return ctx.door.door_info;
    case 8:
      return ctx.door.user_file;
    default:
      return ctx.door.log;
  }
}

// A path line that ends with a blank the sysop did not mean: the file of that
// name, blank and all, does not exist. Told here, in place of what the missing
// file then does.
void report_trailing_blank(const DoorConfig& config, int n, CheckContext& ctx) {
  // The blank is looked for in the configured text, while existence is tested on the mapped path.
  // Both conditions are needed: a name that really ends in a blank and exists is left alone.
  const std::string& text = config.line(n);
  const std::string path = mapped_line_path(n, ctx);
  struct stat st {};
  // text.back() is undefined on an empty string, so the empty test must stay first.
  if (text.empty() || text.back() != ' ' || ::stat(path.c_str(), &st) == 0)
    return;
  const std::string head = "line " + std::to_string(n) + ": " + quoted(path) +
                           " ends with a blank, which the door keeps as part of the name: ";
  const std::string fix = "; fix: delete the blank at the end of line " + std::to_string(n);
  switch (n) {
    case 1:
      ctx.report.error(config.path(), 1,
                       head +
                           "no such door directory exists, and the door ends at start-up with "
                           "\"Path not found\"" +
                           fix);
      break;
    case 4:
      ctx.report.error(config.path(), 4,
                       head +
                           "no such door-information file exists, and the door ends at start-up "
                           "with \"File not found\"" +
                           fix);
      break;
    case 8:
      ctx.report.error(config.path(), 8,
                       head +
                           "no such user file exists, so the door creates it empty, every "
                           "caller's record reads as zeros, and every caller is turned away" +
                           fix);
      break;
    default:
      // This is a warning, unlike the other three lines, because the door still works: it creates
      // the log under the name with the blank.
      ctx.report.warning(config.path(), 9,
                         head + "the door creates and writes a new log of that name" + fix);
      break;
  }
}

// Judges the text of the four path lines: empty, starting with a drive letter, or relative. It
// does not look for the files; report_trailing_blank and the later file checks do that with the
// mapped paths.
void check_path_lines(const DoorConfig& config, const std::string& file, CheckReport& report) {
  char cwd[PATH_MAX];
  // getcwd fails when, for example, the current directory was removed. The directory is used just
  // in the wording of one warning, so a question mark is enough and the check goes on.
  const std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?";
  for (int n : {1, 4, 8, 9}) {
    const std::string& text = config.line(n);
    if (n == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0)
      continue;  // a byte-order mark, told as such
    if (text.empty()) {
      if (n != 1) {
        report.error(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) +
                         " is empty: it names no file, and the door ends with \"File not "
                         "found\" when it opens it; fix: write the path of " +
                         (n == 4   ? std::string("the host's door-information file (PCBOARD.SYS)")
                          : n == 8 ? std::string("the host's user file (USERS)")
                                   : std::string("the activity log, such as tolvane.log")) +
                         " on line " + std::to_string(n));
      }
      continue;
    }
    // The length test guards text[1]. A match does not end the tests for this line, so the same
    // line can also be told as a relative path.
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
      report.warning(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) + " " + quoted(text) + " begins with the drive " +
                         quoted(text.substr(0, 2)) +
                         ", which is not mapped: it stays part of the path; fix: write the Linux "
                         "path on line " +
                         std::to_string(n) + ", without the drive");
    }
    // Whether the path is full is judged after mapping, since that is the form the door opens. The
    // message still quotes the line as the sysop wrote it.
    const std::string mapped = map_path(text);
    if (mapped.front() != '/') {
      report.warning(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) + " " + quoted(text) +
                         " is a relative path: the door takes it from the directory the host "
                         "starts it in (for this check " +
                         here + "); fix: write the full path, beginning with /, on line " +
                         std::to_string(n));
    }
  }
}

// The port number's port: the last character of its decimal text.
int port_of(std::int16_t port_number) {
  // Taking the last character makes port numbers beyond 1 and 2 name ports too: 11 and -1 give
  // port 1, 12 gives port 2, and 10 gives 0, which callers treat as no port.
  const char last = number_text(port_number).back();
  return last == '1' ? 1 : last == '2' ? 2 : 0;
}

void check_speed(const DoorConfig& config, const std::string& file, CheckReport& report) {
  const std::string& text = config.port_speed();
  const std::string head = "line 3 " + quoted(text);
  // This must come before the numeric reading, because N stands for speed 0 and deserves its own
  // message. The match is exact: a lower-case n is judged as a number below.
  if (text == "N") {
    report.error(file, 3,
                 head + " gives speed 0, which no port opens: " + kRemoteCallerEnds +
                     "\"Bad file name\"; fix: write the modem's speed on line 3, such as 2400");
    return;
  }
  const auto speed = rounded(text);
  // 38400 ends here, since it is above 32767. It gets the message about the range and is not
  // compared with the list of speeds.
  if (!speed) {
    report.error(
        file, 3,
        head + " lies outside the 16-bit range: " + kRemoteCallerEnds +
            "\"Bad file name\"; fix: write one of the speeds the port opens on line 3, such as "
            "2400");
    return;
  }
  // The link opens at the decimal text less its first character: -2400 is 2400.
  const double bits = number_from_text(number_text(*speed).substr(1));
  // The list holds integers and the value is a double, and the comparison is exact. The rounding
  // to 16 bits has already removed a fraction, so 2400.2 is compared as 2400.
  if (std::find(std::begin(kOpenableSpeeds), std::end(kOpenableSpeeds), bits) ==
      std::end(kOpenableSpeeds)) {
    std::string speeds;
    // The list in the message is built from the same table the test uses, so a speed added to the
    // table shows up in the advice without a change here.
    for (int s : kOpenableSpeeds)
      speeds += (speeds.empty() ? "" : ", ") + std::to_string(s);
    report.error(file, 3,
                 head + " gives a speed no port opens (" + speeds + "): " + kRemoteCallerEnds +
                     "\"Bad file name\"; fix: write one of those speeds on line 3");
  }
}

// readlink does not end the text with a zero byte, so the string is built from the returned
// length. A failure, such as a path that is not a link, gives an empty string, on which
// terminal_device relies. A single step is read, so a link to a link gives the next link and not
// the final device.
std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// getgrgid returns storage that a later call may overwrite, so the name is copied into the result
// at once. An id without an entry is shown as its number, which usermod and chgrp-style advice can
// still be matched against.
std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string user_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// What the device's owner, group and mode tell about the refusal: the group to
// join when the group may read and write it and the account is not in it.
std::string device_hint(const struct stat& st, const AccessProbe& access) {
  // Four octal digits and the ending zero byte fit in the buffer. The mask keeps the permission
  // bits with set-id and sticky, and removes the file type, so a device of mode 0660 prints as
  // 0660.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string group = group_name(st.st_gid);
  // Both group bits must be set: with mode 0660 and an account outside the group, joining the
  // group is the cure. With mode 0640, or for an account already in the group, joining would not
  // help, and the second wording advises changing the device's group and mode instead.
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && !access.member_of(st.st_gid)) {
    return "; the device's group " + group + " may read and write it (mode " + std::string(mode) +
           "); fix: add the account to that group (usermod -aG " + group + " " + access.name() +
           "), then log in again";
  }
  return " (the device is mode " + std::string(mode) + ", owner " + user_name(st.st_uid) +
         ", group " + group + "); fix: give the device to a group of " + access.name() +
         " with read and write for the group (a udev rule keeps that after a reboot)";
}

// The path of a port's link beside the configuration, as the door's account
// finds it.
std::string port_link_path(const std::string& config_path, int port, CheckContext& ctx) {
  const std::string directory = directory_of(config_path);
  AccessProbe& access = ctx.access;
  // When the check runs as the door's own account, the path comes from CallerLink, the class that
  // knows the port links, so both agree. For another account the path has to be built here and
  // passed through that account's own mapping.
  if (!access.other_account())
    return CallerLink(ctx.platform, directory).device_path(port);
  const std::string name = port == 1 ? "com1" : "com2";
  // The test for a final slash avoids a doubled one when the configuration lies in the root
  // directory: / gives /com1, and /host gives /host/com1.
  return access.map(directory.back() == '/' ? directory + name : directory + "/" + name);
}

// Follows the link in stages and stops at the first one that makes the port unusable: no entry, a
// dangling link, a target that is not a terminal, the controlling terminal. Doubtful but possible
// devices draw a warning and go on to the access test, so more than one message can result.
void check_port_link(const std::string& config_path, int port, CheckContext& ctx) {
  const std::string path = port_link_path(config_path, port, ctx);
  const std::string name = port == 1 ? "com1" : "com2";
  CheckReport& report = ctx.report;
  struct stat st {};
  // lstat looks at the entry itself, so this branch means that nothing at all has the name. A link
  // whose target is gone passes here and is told apart by the stat below.
  if (::lstat(path.c_str(), &st) != 0) {
    report.error(path, 0,
                 "no " + name + " link for port " + std::to_string(port) +
                     " of configuration line 2: " + kRemoteCallerEnds +
                     "\"Device unavailable\"; local logins still work; fix: link it to the "
                     "modem's serial device, as with ln -s /dev/ttyS0 " +
                     path);
    return;
  }
  // This must be read before stat fills st again, because afterwards st describes the target and a
  // link can no longer be recognised.
  const bool is_link = S_ISLNK(st.st_mode);
  const std::string target = is_link ? quoted(link_target(path)) : std::string();
  // From here on st belongs to the device the link finally leads to. The device numbers, the mode
  // and the owner used below all come from this call.
  if (::stat(path.c_str(), &st) != 0) {
    report.error(path, 0,
                 name + " is a link to " + target + ", which does not exist: " + kRemoteCallerEnds +
                     "\"Device unavailable\"; fix: link " + name +
                     " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
    return;
  }
  // st_rdev has a meaning just for device nodes, so a plain file or a directory is settled as not
  // a terminal without asking terminal_device.
  const TerminalAnswer terminal =
      S_ISCHR(st.st_mode) ? terminal_device(st.st_rdev) : TerminalAnswer::kNotTerminal;
  if (terminal == TerminalAnswer::kNotTerminal) {
    report.error(path, 0,
                 (is_link ? name + " leads to " + target + ", which is not a terminal device: "
                          : name + " is not a link to a terminal device: ") +
                     kRemoteCallerEnds + "\"Device unavailable\"; fix: link " + name +
                     " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
    return;
  }
  const std::string leads = is_link ? name + " leads to " + target : name + " is";
  const unsigned maj = major(st.st_rdev);
  const unsigned min = minor(st.st_rdev);
  // Being unable to tell is a fact about the place where the check runs, not about the link, so it
  // warns and the remaining tests still take place.
  if (terminal == TerminalAnswer::kCannotTell) {
    report.warning(path, 0,
                   leads + ", the character device " + std::to_string(maj) + ":" +
                       std::to_string(min) +
                       ", and the checker cannot tell whether it is a terminal: neither "
                       "/sys/dev/char nor /proc/tty/drivers can be read here; if it is not one, " +
                       kRemoteCallerEnds +
                       "\"Device unavailable\"; fix: make sure the link leads to the modem's "
                       "serial device (ls -lL " +
                       path +
                       " shows a c and the modem's device numbers), or run the check "
                       "where /sys or /proc is mounted");
  }
  // terminal_device counts 5:0 as a terminal, so the earlier test lets it through and it has to be
  // caught here. It ends the function, since the access rights of this device would say nothing
  // about a modem line.
  if (maj == kTtyAuxMajor && min == kControllingTerminalMinor) {
    report.error(path, 0,
                 leads +
                     ", the controlling terminal of whichever process opens it: for the door "
                     "that is its own terminal, so " +
                     kRemoteCallerEnds + "\"Device unavailable\"; fix: link " + name +
                     " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
    return;
  }
  // The bound on the minor keeps /dev/ttyS0, which is 4:64, out of this warning. There is no
  // return, because the door may run on another terminal, and then the access rights decide.
  if ((maj == kTtyAuxMajor && min == kSystemConsoleMinor) ||
      (maj == kVirtualConsoleMajor && min < kVirtualConsoleMinors)) {
    report.warning(
        path, 0,
        leads + (maj == kVirtualConsoleMajor ? ", a virtual console" : ", the system console") +
            ", not a serial line: the door refuses it with \"Device unavailable\" when "
            "it runs on that console itself; fix: link " +
            name + " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
  }
  // Read and write are both asked for, since a modem is talked to in both directions. st still
  // holds the target's owner, group and mode, which device_hint turns into advice.
  if (const auto refusal = refused_access(ctx.access, path, true, true)) {
    report.error(path, 0,
                 refusal->words + " the device " + name + " leads to: " + kRemoteCallerEnds +
                     quoted(refusal->door_text) + " at start-up" + device_hint(st, ctx.access));
  }
}

void check_port(const DoorConfig& config, CheckContext& ctx, const std::string& file) {
  CheckReport& report = ctx.report;
  const std::string& text = config.port_number();
  const std::string head = "line 2 " + quoted(text);
  const auto port_number = rounded(text);
  if (!port_number) {
    report.error(file, 2,
                 head + " lies outside the 16-bit range: " + kRemoteCallerEnds +
                     "\"Device unavailable\"; fix: write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  const auto first = text.find_first_not_of(' ');
  // Looks at the first character after blanks, to tell a written 0 from text that merely reads as
  // 0. "0" and " 0" count as numbers, "none" and an empty line do not.
  const bool number_written =
      first != std::string::npos &&
      std::string_view("0123456789+-.&").find(text[first]) != std::string_view::npos;
  // A 0 nobody wrote is most likely a mistake and is an error; the written 0 in the next test is a
  // legal node without a modem and draws a warning. This test must come first, since the next one
  // would catch both.
  if (*port_number == 0 && !number_written) {
    report.error(file, 2,
                 (text.empty() ? std::string("line 2 is empty") : head + " is not a number") +
                     ": the door reads it as 0, a node without a port, and every caller on the "
                     "modem is refused; fix: write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  if (*port_number == 0) {
    report.warning(file, 2,
                   head +
                       " names no serial port: only local logins work, and the door "
                       "cannot call back a caller on the modem; fix: if the node has a modem, "
                       "write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  const int port = port_of(*port_number);
  if (port == 0) {
    report.error(file, 2,
                 head + " names no port (the last digit of its number must be 1 or 2): " +
                     kRemoteCallerEnds +
                     "\"Device unavailable\"; fix: write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  // The comparison is with the text and not the number: " 1", "01" and 11 all open port 1 but fail
  // it. The function goes on, since the speed and the com1 link matter all the same; port_links
  // adds com2 for the same case.
  if (port == 1 && text != "1") {
    report.error(file, 2,
                 head +
                     " opens port 1, but only the text \"1\" makes the hang-up before the "
                     "callback drop DTR on port 1: it drops DTR on port 2 (com2) instead, "
                     "and the callback dials on a line that was never hung up; fix: write "
                     "exactly 1 on line 2");
  }
  check_speed(config, file, report);
  check_port_link(config.path(), port, ctx);
}

// The text the door shows for a failed open of `path`, without the path.
std::string open_error(const FatalError& error) {
  return quoted(error.text());
}

const char* const kAtStartUp = " at start-up";

// "the door ends at start-up with "X"", or "the door ends with "X" when ...".
std::string door_ends(const std::string& when, const std::string& text) {
  // when is a std::string, so this compares the characters and not the pointers. The start-up
  // wording goes before the error text and the other wordings go after it, which is why the one
  // case is picked out.
  if (when == kAtStartUp)
    return "the door ends at start-up with " + quoted(text);
  return "the door ends with " + quoted(text) + when;
}

// Reports what the door's account may not do with one of the host's files,
// read at `read_when` and written at `write_when`. Gives whether the checker
// can still read the file itself: run as the account, it cannot read what the
// account cannot.
bool report_access(CheckContext& ctx, const std::string& path, const std::string& what,
                   const std::string& read_when, const std::string& write_when) {
  const auto refusal = refused_access(ctx.access, path, true, true);
  if (!refusal)
    return true;
  ctx.report.error(
      path, 0,
      refusal->words + " " + what + ": " +
          door_ends(refusal->read_refused ? read_when : write_when, refusal->door_text) +
          refusal->fix);
  // When just writing is refused the content can still be read, and the caller's later checks go
  // on. When reading is refused, they go on if the checker runs under a different account from the
  // door's; otherwise opening the file would fail again and report the same cause twice.
  return !refusal->read_refused || ctx.access.other_account();
}

}  // namespace

namespace {

// /proc/tty/drivers: one tty driver a line, its name, device path, major number,
// its minors ("64" or "0-1048575") and its kind. Gives whether the device is one
// of them; nothing when the list cannot be read.
std::optional<bool> listed_tty_driver(unsigned maj, unsigned min) {
  // An unreadable list gives no answer rather than false, so that terminal_device can say that it
  // cannot tell instead of calling a serial port something else.
  std::ifstream drivers("/proc/tty/drivers");
  if (!drivers)
    return std::nullopt;
  for (std::string line; std::getline(drivers, line);) {
    std::istringstream fields(line);
    std::string name;
    std::string path;
    unsigned driver_major = 0;
    std::string minors;
    // A line with fewer fields, or whose third field is not a number, fails the extraction and is
    // passed over. The search does not stop at the first line with the right major, because
    // several drivers can share one, as the consoles and the serial ports share major 4.
    if (!(fields >> name >> path >> driver_major >> minors) || driver_major != maj)
      continue;
    const auto dash = minors.find('-');
    try {
      // A single minor such as 64 has no dash; substr then takes the whole text and the range is
      // 64 to 64. For 64-95, device 4:70 matches and 4:96 goes on to the next line.
      const unsigned long first = std::stoul(minors.substr(0, dash));
      const unsigned long last =
          dash == std::string::npos ? first : std::stoul(minors.substr(dash + 1));
      if (min >= first && min <= last)
        return true;
    } catch (const std::exception&) {
      continue;  // a line of another form
    }
  }
  return false;
}

}  // namespace

// Decides from the device number, without opening the device, since opening a serial port can
// change its modem lines. Fixed numbers come first, then sysfs, then the kernel's driver list, and
// the answer is left open when neither source can be read.
TerminalAnswer terminal_device(dev_t device) {
  const unsigned maj = major(device);
  if (maj >= kPtySlaveFirstMajor && maj <= kPtySlaveLastMajor)
    return TerminalAnswer::kTerminal;
  const unsigned min = minor(device);
  if ((maj == kTtyAuxMajor && min <= kSystemConsoleMinor) ||
      (maj == kVirtualConsoleMajor && min < kVirtualConsoleMinors))
    return TerminalAnswer::kTerminal;
  struct stat st {};
  // The directory is tested by itself so that a missing sysfs is not mistaken for a missing entry.
  // With sysfs present, its answer is final and the driver list is not asked.
  if (::stat("/sys/dev/char", &st) == 0) {
    const std::string entry = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(min);
    // The entry is a link into the device tree, and the path of a terminal has a tty directory in
    // it, as in .../tty/ttyS0, while that of /dev/null goes through mem. A device without an entry
    // gives an empty target and so counts as not a terminal.
    return link_target(entry).find("/tty/") != std::string::npos ? TerminalAnswer::kTerminal
                                                                 : TerminalAnswer::kNotTerminal;
  }
  // Without sysfs (a container, a chroot), the kernel's list of tty drivers.
  if (const auto listed = listed_tty_driver(maj, min))
    return *listed ? TerminalAnswer::kTerminal : TerminalAnswer::kNotTerminal;
  return TerminalAnswer::kCannotTell;
}

// Names the kind of file for a message when it is not among the accepted kinds. An empty result
// also covers a path that stat cannot reach, so callers that need the file to exist must test that
// separately.
std::optional<std::string> refused_kind(const std::string& path, FileKinds kinds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || is_usable_file(st, kinds))
    return std::nullopt;
  if (S_ISDIR(st.st_mode))
    return "a directory";
  if (S_ISFIFO(st.st_mode))
    return "a FIFO";
  if (S_ISSOCK(st.st_mode))
    return "a socket";
  if (S_ISBLK(st.st_mode))
    return "a block device";
  if (S_ISCHR(st.st_mode)) {
    // Only a definite terminal is named as one. When terminal_device cannot tell, the device is
    // described as a memory device or with the general words, which hold either way.
    if (terminal_device(st.st_rdev) == TerminalAnswer::kTerminal)
      return "a terminal";
    return is_memory_device(st) ? "a memory device" : "a character device";
  }
  return "a file of another kind";
}

std::string not_a_plain_file(const std::string& kind) {
  return "is " + kind + ", not a plain file";
}

// Reads the 23 lines once just to measure them, so that a short file, an overlong line or a bare
// LF can be told with its place, and then lets DoorConfig::load read them for use. An empty result
// means that the reason is already in the report; a file that cannot be read at all is thrown as
// CannotRun.
std::optional<DoorConfig> read_configuration(const std::string& config_path, CheckContext& ctx) {
  try {
    ByteReader reader(open_for_reading(config_path), SignalCheck(ctx.platform));
    std::size_t last_line_begun = 0;
    std::size_t first_lf_line = 0;
    // Two line counts run side by side: the reader's line in the file, which a bare LF moves on,
    // and n, the door's line, which it does not. The first places the message in the file and the
    // second names the line the door sees.
    int first_lf_config_line = 0;
    std::uint64_t lfs = 0;
    for (int n = 1; n <= DoorConfig::kLines; ++n) {
      if (reader.at_end()) {
        // The reader is at its end both at the real end of the file and at a Ctrl-Z, so the next
        // byte decides which of the two is told and which fix is offered.
        const bool marked = reader.peek() == kEndOfFileMark;
        // The failure shows when line n is wanted and not there, so n - 1 lines were read: a file
        // that stops after 22 lines is noticed at n = 23.
        const std::string lines = plural(static_cast<std::uint64_t>(n - 1), "line");
        const std::string consequence =
            ", fewer than the 23 the door reads" +
            std::string(marked ? " (a Ctrl-Z ends it on line " + std::to_string(reader.line()) + ")"
                               : "") +
            ": the door ends at start-up with \"Input past end of "
            "file\"";
        if (first_lf_line > 0) {
          // The short file is the bare LF's doing: one message, at the LF.
          ctx.report.error(config_path, first_lf_line,
                           "line " + std::to_string(first_lf_config_line) +
                               " holds a bare LF line end (no CR): the door reads the lines "
                               "around it as one, so the file has " +
                               lines + " for the door" + consequence +
                               (lfs > 1 ? " (" + plural(lfs, "bare LF line end") + " in it)" : "") +
                               kToCrLf + config_path);
        } else {
          // Without a Ctrl-Z the message points at the last line that was begun. For an empty file
          // that is still 0, the value the other messages use when no single line is meant.
          ctx.report.error(config_path, marked ? reader.line() : last_line_begun,
                           "the configuration has " + lines + consequence +
                               (marked ? "; fix: delete the Ctrl-Z and write all 23 lines"
                                       : "; fix: write all 23 lines, each line the door does "
                                         "not use as an empty line"));
        }
        return std::nullopt;
      }
      // A limit of 0 is passed because the text is not needed here; the length, the place and the
      // count of bare LFs are. The text itself is read later by load or written_lines.
      const BoundedLine line = read_bounded_line(reader, 0);
      last_line_begun = line.line;
      // Keeps the place of the first bare LF, while lfs goes on counting. The message points at
      // one line and gives the total when there is more than one.
      if (line.first_lf && first_lf_line == 0) {
        first_lf_line = line.line;
        first_lf_config_line = n;
      }
      lfs += line.lfs;
      if (line.length > kMaxTextLength) {
        ctx.report.error(config_path, line.line,
                         "line " + std::to_string(n) + " is longer than " +
                             std::to_string(kMaxTextLength) +
                             " characters: the door ends at start-up with \"Path/File access "
                             "error\"; fix: shorten line " +
                             std::to_string(n) + " to at most " + std::to_string(kMaxTextLength) +
                             " characters");
        return std::nullopt;
      }
    }
    if (first_lf_line > 0) {
      ctx.report.error(
          config_path, first_lf_line,
          "line " + std::to_string(first_lf_config_line) +
              " holds a bare LF line end (no CR): the door reads the lines around it "
              "as one, and every later line moves up" +
              (lfs > 1 ? " (" + plural(lfs, "bare LF line end") + " in the 23 lines)" : "") +
              kToCrLf + config_path);
    }
    return DoorConfig::load(config_path);
  } catch (const FatalError& error) {
    // Leaves out the first nine characters of the console line, which must therefore be at least
    // that long, or substr throws. The load above is inside the try as well, so its failures end
    // here too.
    std::string message = "cannot read the configuration: " + error.console_line().substr(9);
    if (const auto kind = refused_kind(config_path, FileKinds::kRegularOnly))
      message += " (" + *kind + ", not a plain file)";
    throw CannotRun{message};
  }
}

namespace {

// A loose test used for counting fitting values: blanks around the number, one sign, then digits
// and dots. " -12.5 " passes and "12a" and "+" do not; dots are not counted, so "1.2.3" passes
// too. It shares its name with the function that turns a number into text, used by port_of and
// check_speed.
bool number_text(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return false;
  std::size_t i = first;
  if (text[i] == '+' || text[i] == '-')
    ++i;
  const std::size_t digits = i;
  while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
    ++i;
  return i > digits && text.find_first_not_of(' ', i) == std::string::npos;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever exists and is not a directory counts, so a log line of /dev/null fits as well. Whether
// the kind is usable is left to the file checks.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// How many of the lines whose values have a kind of their own hold a value of
// that kind: line 1 a directory, 2 and 12 whole numbers, 3 a speed, 4 and 8
// existing files, 9 a file or a place for one, 10 and 11 levels, 22 seconds.
// `lines` are the 23 lines as written, line 1 first.
int fitting_values(const std::vector<std::string>& lines) {
  const auto at = [&](int n) -> const std::string& {
    return lines[static_cast<std::size_t>(n - 1)];
  };
  const auto whole = [](const std::string& t) {
    return number_text(t) && t.find('.') == std::string::npos;
  };
  int fits = 0;
  fits += !at(1).empty() && is_directory(map_path(at(1))) ? 1 : 0;
  fits += whole(at(2)) ? 1 : 0;
  fits += at(3) == "N" || number_text(at(3)) ? 1 : 0;
  fits += !at(4).empty() && is_file(map_path(at(4))) ? 1 : 0;
  fits += !at(8).empty() && is_file(map_path(at(8))) ? 1 : 0;
  // A log yet to be created: a name without blanks, in a directory that exists.
  const std::string log = at(9).empty() ? std::string() : map_path(at(9));
  // A log that does not exist yet is hard to tell from other text, so the test is strict. Without
  // the exclusions, a shifted "2400" or a remark could pass as a new file in an existing directory
  // and raise the score of a wrong arrangement.
  fits += !log.empty() && (is_file(log) || (at(9).find_first_of(" ;") == std::string::npos &&
                                            !number_text(at(9)) && is_directory(directory_of(log))))
              ? 1
              : 0;
  fits += level_digits(at(10)) ? 1 : 0;
  fits += level_digits(at(11)) ? 1 : 0;
  fits += whole(at(12)) ? 1 : 0;
  fits += number_text(at(22)) ? 1 : 0;
  return fits;
}

// The configuration's first lines as written, up to `count`.
std::vector<std::string> written_lines(const std::string& path, std::size_t count,
                                       CheckContext& ctx) {
  // Gives fewer lines than asked when the file ends early, so the caller has to fill up the list.
  // Text beyond the door's length limit is not kept.
  std::vector<std::string> lines;
  ByteReader reader(open_for_reading(path), SignalCheck(ctx.platform));
  while (lines.size() < count && !reader.at_end())
    lines.push_back(read_bounded_line(reader, kMaxTextLength).head);
  return lines;
}

// The most values a shift by one line may leave in their places, and how many
// more must fit once it is undone, for the shift to be told.
constexpr int kFewestMoreFitting = 2;
// Of the ten judged values, at most one may still be wrong after the shift is undone. Going from 7
// to 9 is told as a shift; from 8 to 9 is too small a gain, and from 6 to 8 leaves too many
// misfits.
constexpr int kFewestFittingUndone = 9;

// Tries each single repair, taking line k out or putting an empty line before it, and scores the
// result with fitting_values. If the best repair is clearly better than the file as it stands, the
// shift is reported and the result is true, which lets check_line_places skip judging the lines
// one by one.
bool report_shift(const DoorConfig& config, CheckContext& ctx) {
  std::vector<std::string> lines = written_lines(config.path(), DoorConfig::kLines + 1, ctx);
  lines.resize(DoorConfig::kLines + 1);
  const std::vector<std::string> as_read(lines.begin(), lines.begin() + DoorConfig::kLines);
  const int fitting = fitting_values(as_read);
  int best = fitting;
  int best_line = 0;
  bool inserted = false;
  for (int k = 1; k <= DoorConfig::kLines; ++k) {
    std::vector<std::string> without = lines;  // line k taken out
    without.erase(without.begin() + (k - 1));
    if (const int f = fitting_values(without); f > best) {
      best = f;
      best_line = k;
      inserted = true;
    }
    std::vector<std::string> with(as_read);  // a line put back before line k
    with.insert(with.begin() + (k - 1), std::string());
    // The inserted line makes 24, and the last one drops off, as it would for a door that reads
    // 23.
    with.resize(DoorConfig::kLines);
    if (const int f = fitting_values(with); f > best) {
      best = f;
      best_line = k;
      inserted = false;
    }
  }
  if (best_line == 0 || best < fitting + kFewestMoreFitting || best < kFewestFittingUndone)
    return false;
  const std::string n = std::to_string(best_line);
  if (inserted) {
    ctx.report.error(config.path(), static_cast<std::size_t>(best_line),
                     "the lines are shifted by one from here: line " + n + " " +
                         quoted(lines[static_cast<std::size_t>(best_line - 1)]) +
                         " looks inserted, for each later line holds the value meant for the "
                         "line before it, and the door reads every one of them in the wrong "
                         "place; fix: delete line " +
                         n + " (the door takes no remarks before line 24)");
  } else {
    ctx.report.error(config.path(), static_cast<std::size_t>(best_line),
                     "the lines are shifted by one from here: a line looks missing before line " +
                         n +
                         ", for each line from here holds the value meant for the line after it, "
                         "and the door reads every one of them in the wrong place; fix: insert the "
                         "missing line " +
                         n + " (an empty line where the door does not use it)");
  }
  return true;
}

}  // namespace

// Looks for causes that put many lines in the wrong place, from the most certain to the least, and
// returns after the first one found. The result tells the caller how far the line numbers can be
// relied on.
LinePlaces check_line_places(const DoorConfig& config, CheckContext& ctx) {
  const RawScan scan = scan_raw(open_for_reading(config.path()), SignalCheck(ctx.platform));
  const std::string& path = config.path();
  if (scan.cr_cr_lf > 0 && scan.first_cr_cr_lf_line < DoorConfig::kLines) {
    const std::string n = std::to_string(scan.first_cr_cr_lf_line);
    ctx.report.error(path, scan.first_cr_cr_lf_line,
                     "line " + n +
                         " ends with CR CR LF, as line ends converted to CR LF twice do: the door "
                         "reads an empty line after it, and every later line moves down (" +
                         plural(scan.cr_cr_lf, "such line end") +
                         " in the file); fix: convert the line ends back to CR LF, as with sed -i "
                         "'s/\\r\\r$/\\r/' " +
                         path);
    return LinePlaces::kShifted;
  }
  // Lines run together by a bare LF are told as they are read.
  const bool run_together = scan.bare_lf > 0 && scan.first_bare_lf_line <= DoorConfig::kLines;
  // Joined lines also move the later ones, and the scoring would then report a missing line for a
  // fault read_configuration has already told. The guess is therefore made only when no bare LF
  // touches the first 23 lines.
  if (!run_together && report_shift(config, ctx))
    return LinePlaces::kShifted;
  if (scan.byte_order_mark) {
    ctx.report.error(path, 1,
                     "the file begins with a UTF-8 byte-order mark (the bytes EF BB BF), which the "
                     "door reads as the start of line 1, so line 1 names no door directory; fix: "
                     "save the file without the mark, as with sed -i '1s/^\\xEF\\xBB\\xBF//' " +
                         path);
    return LinePlaces::kLineOneMarked;
  }
  return LinePlaces::kAsWritten;
}

void check_configuration_access(const std::string& config_path, CheckContext& ctx) {
  // When the check runs as the door's own account, read_configuration has already opened the file
  // with the same rights, so there is nothing left to learn. Reading alone is asked for below.
  if (!ctx.access.other_account())
    return;
  if (const auto refusal = refused_access(ctx.access, config_path, true, false)) {
    ctx.report.error(config_path, 0,
                     refusal->words + " the configuration: the door ends at start-up with " +
                         quoted(refusal->door_text) + refusal->fix);
  }
}

void check_configuration_lines(const DoorConfig& config, CheckContext& ctx) {
  const std::string& file = config.path();
  check_path_lines(config, file, ctx.report);
  for (int n : {1, 4, 8, 9})
    report_trailing_blank(config, n, ctx);
  check_port(config, ctx, file);
  check_level_lines(config, file, ctx.report);
}

// Gives the port the door opens first, paired with the path of its link. When the port is 1 but
// the text is not exactly "1", com2 follows, because the hang-up goes there: "11" gives com1 and
// com2, "1" just com1. A line that names no port gives an empty list.
std::vector<std::pair<int, std::string>> port_links(const DoorConfig& config, CheckContext& ctx) {
  std::vector<std::pair<int, std::string>> out;
  const auto port_number = rounded(config.port_number());
  const int port = port_number ? port_of(*port_number) : 0;
  if (port == 0)
    return out;
  out.push_back({port, port_link_path(config.path(), port, ctx)});
  if (port == 1 && config.port_number() != "1")
    out.push_back({2, port_link_path(config.path(), 2, ctx)});
  return out;
}

// Holds in the same cases in which report_trailing_blank reports the line, so that the file checks
// can stay silent about a missing file already explained. The two conditions have to be changed
// together.
bool missing_for_a_trailing_blank(const DoorConfig& config, int n, const CheckContext& ctx) {
  const std::string& text = config.line(n);
  struct stat st {};
  return !text.empty() && text.back() == ' ' && ::stat(mapped_line_path(n, ctx).c_str(), &st) != 0;
}

std::optional<std::int16_t> check_door_info(const DoorConfig& config, CheckContext& ctx) {
  if (config.line(ConfigLine::kDoorInfoPath).empty() ||
      missing_for_a_trailing_blank(config, 4, ctx))
    return std::nullopt;
  CheckReport& report = ctx.report;
  const std::string& path = ctx.door.door_info;
  const std::string what = "the door-information file of configuration line 4";
  // Access is judged only for an existing file of the right kind, because refused_kind is also
  // empty for a missing one. The other cases fall through to the open below, whose message names
  // the kind or the failure.
  if (!refused_kind(path, FileKinds::kRegularOnly) && ::access(path.c_str(), F_OK) == 0 &&
      !report_access(ctx, path, what, kAtStartUp,
                     " at the commit of each verification, after the verified number and the "
                     "caller's new level are written"))
    return std::nullopt;
  std::uint64_t size = 0;
  try {
    size = open_for_reading(path).size();
  } catch (const FatalError& error) {
    const auto kind = refused_kind(path, FileKinds::kRegularOnly);
    report.error(path, 0,
                 what + " " + (kind ? not_a_plain_file(*kind) : "cannot be opened") +
                     ": the door ends at start-up with " + open_error(error) +
                     "; fix: change line 4 to the door-information file (PCBOARD.SYS) the host "
                     "writes for this node");
    return std::nullopt;
  }
  // This has to come before the record number is read, since bytes 23 and 24 must be there. A file
  // of 20 bytes stops here; one of 100 bytes draws the warning below and is still used, because it
  // holds the 52 bytes the door reads.
  if (size < DoorInfoFile::kBytesNeeded) {
    report.error(path, 0,
                 "the door-information file is " + std::to_string(size) +
                     " bytes, shorter than the 52 the door reads: the door ends at start-up "
                     "with \"Input past end of file\"; fix: change line 4 to the "
                     "door-information file (PCBOARD.SYS) the host writes, 128 bytes a caller");
    return std::nullopt;
  }
  if (size < DoorInfoFile::kRecordSize) {
    report.warning(path, 0,
                   "the door-information file is " + std::to_string(size) +
                       " bytes, shorter than the host's 128-byte record; fix: check that line 4 "
                       "names the door-information file the host writes for this node");
  }
  const std::int16_t record_number = DoorInfoFile::read_record_number(path);
  // Record numbers count from 1. The value is a signed 16-bit one, so both zero and negative
  // numbers are refused, and check_user_file can convert the result to an unsigned type.
  if (record_number <= 0) {
    report.error(path, 0,
                 "the caller's user-record number (bytes 23 and 24) is " +
                     std::to_string(record_number) +
                     ", which names no record: the door ends with \"Bad record number\"; fix: "
                     "check that line 4 names the file the host writes for the caller now on "
                     "line");
    return std::nullopt;
  }
  return record_number;
}

// Works without a record number as well: the file itself is still checked, and only the last test,
// which looks for the caller's record, is left out.
void check_user_file(const DoorConfig& config, std::optional<std::int16_t> record_number,
                     CheckContext& ctx) {
  if (config.line(ConfigLine::kUserFilePath).empty() ||
      missing_for_a_trailing_blank(config, 8, ctx))
    return;
  CheckReport& report = ctx.report;
  const std::string& path = ctx.door.user_file;
  const std::string what = "the host user file of configuration line 8";
  // The door opens it for update, which takes a memory device as well.
  if (!refused_kind(path, FileKinds::kRegularOrMemoryDevice) && ::access(path.c_str(), F_OK) == 0 &&
      !report_access(ctx, path, what, kWhenContinuing, kWhenContinuing))
    return;
  std::uint64_t size = 0;
  try {
    size = open_for_reading(path, FileKinds::kRegularOrMemoryDevice).size();
  } catch (const FatalError& error) {
    // A missing file is told apart from other failures because its effect differs: the door does
    // not stop but creates an empty file, and the trouble shows up as callers being turned away.
    if (error.text() == error_text::kFileNotFound) {
      report.error(path, 0,
                   what +
                       " does not exist: the door creates it empty, every caller's record then "
                       "reads as zeros (security level 0), and the caller is turned away; fix: "
                       "change line 8 to the host's user file (USERS in the host's main "
                       "directory)");
    } else {
      const auto kind = refused_kind(path, FileKinds::kRegularOrMemoryDevice);
      report.error(path, 0,
                   what + " " + (kind ? not_a_plain_file(*kind) : "cannot be opened") +
                       ": the door ends with " + open_error(error) +
                       "; fix: change line 8 to the host's user file (USERS in the host's main "
                       "directory)");
    }
    return;
  }
  struct stat st {};
  // Opening accepts a memory device, just as the door does, so it has to be picked out here. The
  // size tests below have a meaning only for a file with contents of its own.
  if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    report.error(path, 0,
                 what +
                     " is a memory device: every caller's record reads as zeros or not at all, "
                     "every caller is turned away, and nothing the door writes is kept; fix: "
                     "change line 8 to the host's user file (USERS in the host's main directory)");
    return;
  }
  // A remainder means a cut file or one of another format: 1000 bytes are two records of 400 and
  // 200 bytes over. It is a warning, since the whole records can still be read.
  if (size % kRecordSize != 0) {
    report.warning(path, 0,
                   "the host user file is " + std::to_string(size) +
                       " bytes, not a whole number of 400-byte records; fix: check that line 8 "
                       "names the host's user file, and restore it from a backup if it was cut");
  }
  // Record n ends at byte n times 400, so record 3 needs 1200 bytes. In a file of 1000 it is
  // reported along with a count of 2, since the part of a record at the end does not count as one.
  if (record_number && static_cast<std::uint64_t>(*record_number) * kRecordSize > size) {
    const std::uint64_t records = size / kRecordSize;
    report.warning(path, 0,
                   "the caller's record number " + std::to_string(*record_number) +
                       " (door-information file) names no record of the file (" +
                       plural(records, "record") +
                       "): the record reads as zeros, and the caller is turned away; fix: check "
                       "that line 8 names the user file of the host that writes line 4's file");
  }
}

// An existing log is judged by its kind and access, and a log yet to be created by its directory.
// Nothing is opened or created, so the check leaves no empty log behind.
void check_activity_log(const DoorConfig& config, CheckContext& ctx) {
  if (config.line(ConfigLine::kLogPath).empty())
    return;
  CheckReport& report = ctx.report;
  const std::string& path = ctx.door.log;
  const std::string what = "the activity log of configuration line 9";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // The door appends to a plain file or a memory device such as /dev/null.
    if (const auto kind = refused_kind(path, FileKinds::kRegularOrMemoryDevice)) {
      report.error(path, 0,
                   what + " " + not_a_plain_file(*kind) + ": the door ends with " +
                       quoted(std::string(error_text::kPathFileAccess)) +
                       "; fix: change line 9 to a plain file, such as tolvane.log in the host's "
                       "directory (or /dev/null to keep no log)");
      return;
    }
    // It is opened for reading and writing, to find an end-of-file mark.
    report_access(ctx, path, what, kWhenContinuing, kWhenContinuing);
    return;
  }
  // Reached when stat failed on the log, usually because it is not there yet. What matters then is
  // whether its directory exists and whether the door's account may create a file in it, in that
  // order, since rights cannot be judged on a missing directory.
  const std::string directory = directory_of(path);
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report.error(path, 0,
                 "the directory of the activity log (configuration line 9) does not exist: the "
                 "door ends with \"Path not found\"; fix: create " +
                     directory + ", or change line 9 to a path in a directory that exists");
    return;
  }
  if (const auto refusal = refused_creation(ctx.access, directory)) {
    report.error(path, 0,
                 refusal->words +
                     " the directory of the activity log (configuration line 9), "
                     "where the door creates it: the door ends with " +
                     quoted(refusal->door_text) + kWhenContinuing + refusal->fix);
  }
}

}  // namespace tolvane::check
