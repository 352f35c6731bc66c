// Checks of the port lines and the serial port links, and the terminal test by
// the device's numbers.
#include "port_checks.h"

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
#include "common/text.h"
#include "config_values.h"
#include "host/door_info_file.h"
#include "lock_checks.h"

namespace tolvane::check {

namespace {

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

// A count, not the last minor: 4:63 is still a virtual console, while 4:64 is the first serial
// port, ttyS0.
constexpr unsigned kVirtualConsoleMinors = 64;

// Ends in "with " so that the door's quoted message can follow directly. Text put between the two
// would break the sentence.
const char* const kRemoteCallerEnds = "a caller on the modem ends the door with ";

void check_speed(const DoorConfig& config, const std::string& file, CheckReport& report) {
  const std::string& text = config.port_speed();
  const std::string head = "line 3 " + quoted(text);
  // Only this exact text is taken here. It must be tested before the number is read, so that the
  // message can speak of speed 0.
  if (text == "N") {
    report.error(file, 3,
                 head + " gives speed 0, which no port opens: " + kRemoteCallerEnds +
                     "\"Bad file name\"; fix: write the modem's speed on line 3, such as 2400");
    return;
  }
  const auto speed = rounded(text);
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
  if (std::find(std::begin(kOpenableSpeeds), std::end(kOpenableSpeeds), bits) ==
      std::end(kOpenableSpeeds)) {
    // The list in the message is built from the same table that the speed was tested against, so
    // the two cannot drift apart.
    std::string speeds;
    for (int s : kOpenableSpeeds)
      speeds += (speeds.empty() ? "" : ", ") + std::to_string(s);
    report.error(file, 3,
                 head + " gives a speed no port opens (" + speeds + "): " + kRemoteCallerEnds +
                     "\"Bad file name\"; fix: write one of those speeds on line 3");
  }
}

// Gives the text stored in the link itself, one step and not resolved further. A path that is no
// link, or cannot be read, gives an empty string.
std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  // readlink writes no terminating zero, so the string is made from the returned length.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A group without an entry is shown by its number. The entry lies in storage that a later call may
// overwrite, so the name is copied into a string before returning.
std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// As with the group, an account without an entry is shown by its number, so the message always has
// an owner to name.
std::string user_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

// What the device's owner, group and mode tell about the refusal: the group to
// join when the group may read and write it and the account is not in it.
std::string device_hint(const struct stat& st, const AccessProbe& access) {
  // The mask leaves at most four octal digits, such as 0660, so they fit with the terminating
  // zero.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string group = group_name(st.st_gid);
  // Both group bits are needed: 0660 passes, but with 0640 joining the group would not help, since
  // the door reads and writes the line. An account already in the group is refused for another
  // reason, so it gets the general advice below.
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
  // For the checker's own account the path comes from CallerLink, the class that the caller's line
  // is opened through. For another account it is built by hand and passed through the access
  // probe's map.
  if (!access.other_account())
    return CallerLink(ctx.platform, directory).device_path(port);
  const std::string name = port == 1 ? "com1" : "com2";
  // A directory that ends in a slash, as the root does, gets no second one.
  return access.map(directory.back() == '/' ? directory + name : directory + "/" + name);
}

// Goes from the link to the device, then to the account's access and the locks. A missing link, a
// dangling one, a device that is no terminal and /dev/tty return at once, as no serial line is
// left to judge. The two warnings go on, because the line may still be usable.
void check_port_link(const std::string& config_path, int port, CheckContext& ctx) {
  const std::string path = port_link_path(config_path, port, ctx);
  const std::string name = port == 1 ? "com1" : "com2";
  CheckReport& report = ctx.report;
  struct stat st {};
  // lstat looks at the link itself, so a missing link is told from one that leads nowhere, and
  // each gets its own fix. The stat further down follows the link.
  if (::lstat(path.c_str(), &st) != 0) {
    report.error(path, 0,
                 "no " + name + " link for port " + std::to_string(port) +
                     " of configuration line 2: " + kRemoteCallerEnds +
                     "\"Device unavailable\"; local logins still work; fix: link it to the "
                     "modem's serial device, as with ln -s /dev/ttyS0 " +
                     path);
    return;
  }
  // Must be saved now: the next stat overwrites `st` with the device's data, and the link's own
  // type is lost.
  const bool is_link = S_ISLNK(st.st_mode);
  const std::string target = is_link ? quoted(link_target(path)) : std::string();
  if (::stat(path.c_str(), &st) != 0) {
    report.error(path, 0,
                 name + " is a link to " + target + ", which does not exist: " + kRemoteCallerEnds +
                     "\"Device unavailable\"; fix: link " + name +
                     " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
    return;
  }
  // st_rdev has a meaning only for a device, so anything but a character device is answered
  // without looking up its numbers.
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
  // Only a warning, without a return: the device may well be the modem, so its access and locks
  // are still checked.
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
  // terminal_device counts 5:0 as a terminal, so this case has to be picked out by its numbers. It
  // is an error, unlike the consoles below, because the door gets its own terminal whichever one
  // it runs on.
  if (maj == kTtyAuxMajor && min == kControllingTerminalMinor) {
    report.error(path, 0,
                 leads +
                     ", the controlling terminal of whichever process opens it: for the door "
                     "that is its own terminal, so " +
                     kRemoteCallerEnds + "\"Device unavailable\"; fix: link " + name +
                     " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
    return;
  }
  // Takes 5:1 and 4:0 to 4:63, so 4:64, the first serial port, passes without a word. The door
  // refuses these only when it runs on that very console, hence a warning and no return.
  if ((maj == kTtyAuxMajor && min == kSystemConsoleMinor) ||
      (maj == kVirtualConsoleMajor && min < kVirtualConsoleMinors)) {
    report.warning(
        path, 0,
        leads + (maj == kVirtualConsoleMajor ? ", a virtual console" : ", the system console") +
            ", not a serial line: the door refuses it with \"Device unavailable\" when "
            "it runs on that console itself; fix: link " +
            name + " to the modem's serial device, as with ln -sfn /dev/ttyS0 " + path);
  }
  // Asks for both reading and writing. `st` describes the device by now and not the link, so the
  // mode, owner and group in the hint are the device's own.
  if (const auto refusal = refused_access(ctx, path, true, true); refusal && !refusal->told) {
    report.error(path, 0,
                 refusal->words + " the device " + name + " leads to: " + kRemoteCallerEnds +
                     quoted(refusal->door_text) + " at start-up" + device_hint(st, ctx.access));
  }
  // Runs even when the access above was refused, so that a lock in the way is told in the same run
  // and not only after the first fix.
  check_port_locks(path, ctx.lock_directory, ctx);
}

}  // namespace

namespace {

// /proc/tty/drivers: one tty driver a line, its name, device path, major number,
// its minors ("64" or "0-1048575") and its kind. Gives whether the device is one
// of them; nothing when the list cannot be read.
std::optional<bool> listed_tty_driver(unsigned maj, unsigned min) {
  // A list that cannot be read gives no answer at all, which the caller must keep apart from
  // false: false means that the list was read and the device is not in it.
  std::ifstream drivers("/proc/tty/drivers");
  if (!drivers)
    return std::nullopt;
  for (std::string line; std::getline(drivers, line);) {
    std::istringstream fields(line);
    std::string name;
    std::string path;
    unsigned driver_major = 0;
    std::string minors;
    // The search does not stop at the first line with the right major: virtual consoles and serial
    // ports share major 4 and differ only in their minors.
    if (!(fields >> name >> path >> driver_major >> minors) || driver_major != maj)
      continue;
    // "64-95" gives 64 and 95, both included, so 4:70 is found. A single "64" has no dash, and
    // substr up to npos takes all of it for both ends.
    const auto dash = minors.find('-');
    try {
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

// The connect speed of the caller the door-information file shows, when it
// shows one on the modem (not a local login); nothing when it cannot be read.
std::optional<std::string> modem_caller_speed(const CheckContext& ctx) {
  // No file, a local login and a file that cannot be read all give nothing, so the caller then
  // treats the node as one without a modem caller in sight.
  if (ctx.door.door_info.empty())
    return std::nullopt;
  try {
    const CallerIdentity identity = DoorInfoFile::read_identity(ctx.door.door_info);
    if (!identity.local_login())
      return identity.connect_speed;
  } catch (const FatalError&) {
    // Its own check names what is wrong with it.
  }
  return std::nullopt;
}

}  // namespace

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
  // Text that is no number also reads as 0, so the value alone cannot tell a slip from a port left
  // out on purpose. The first character other than a space decides: " 0" counts as written, while
  // "none" and an empty line do not.
  const auto first = text.find_first_not_of(' ');
  const bool number_written =
      first != std::string::npos &&
      std::string_view("0123456789+-.&").find(text[first]) != std::string_view::npos;
  if (*port_number == 0 && !number_written) {
    report.error(file, 2,
                 (text.empty() ? std::string("line 2 is empty") : head + " is not a number") +
                     ": the door reads it as 0, a node without a port, and every caller on the "
                     "modem is refused; fix: write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  // A written 0 is a proper choice for a node with local logins only, so it is a warning. It
  // becomes an error when the door-information file shows a caller on the modem, whom the door
  // would refuse.
  if (*port_number == 0) {
    if (const auto speed = modem_caller_speed(ctx)) {
      report.error(file, 2,
                   head +
                       " names no serial port, and the door-information file shows a caller "
                       "on the modem (connect speed " +
                       quoted(*speed) +
                       "): every caller on the modem is refused (\"Cannot call back: "
                       "configuration line 2 names no serial port\"); fix: write 1 on line 2 for "
                       "com1 (2 for com2)");
      return;
    }
    report.warning(file, 2,
                   head +
                       " names no serial port: only local logins work, and the door "
                       "cannot call back a caller on the modem; fix: if the node has a modem, "
                       "write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  // The port is chosen from the rounded number, not from the text, and 0 here means that the
  // number names neither port.
  const int port = port_of(*port_number);
  if (port == 0) {
    report.error(file, 2,
                 head + " names no port (the last digit of its number must be 1 or 2): " +
                     kRemoteCallerEnds +
                     "\"Device unavailable\"; fix: write 1 on line 2 for com1 (2 for com2)");
    return;
  }
  // Opening goes by the number but the hang-up by the text, so another spelling of port 1 opens
  // com1 and drops DTR on com2. No return follows, as com1 is still the line that is opened and
  // needs its checks.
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

std::vector<std::pair<int, std::string>> port_links(const DoorConfig& config, CheckContext& ctx) {
  std::vector<std::pair<int, std::string>> out;
  const auto port_number = rounded(config.port_number());
  const int port = port_number ? port_of(*port_number) : 0;
  if (port == 0)
    return out;
  out.push_back({port, port_link_path(config.path(), port, ctx)});
  // Any other text that opens port 1 sends the hang-up to com2, so that link is in use as well:
  // "1" lists one link, such a text both.
  if (port == 1 && config.port_number() != "1")
    out.push_back({2, port_link_path(config.path(), 2, ctx)});
  return out;
}

// Asks the surest source first: fixed device numbers, then sysfs, then the kernel's driver list.
// kCannotTell is left for a system where neither of the last two can be read, so callers must not
// take it for a no.
TerminalAnswer terminal_device(dev_t device) {
  const unsigned maj = major(device);
  // Must come before sysfs is asked: pseudo-terminal slaves have no entry there and would be taken
  // for no terminal.
  if (maj >= kPtySlaveFirstMajor && maj <= kPtySlaveLastMajor)
    return TerminalAnswer::kTerminal;
  const unsigned min = minor(device);
  // Covers 5:0 and 5:1 and the virtual consoles. 5:2 is /dev/ptmx and goes on to the look-up
  // below.
  if ((maj == kTtyAuxMajor && min <= kSystemConsoleMinor) ||
      (maj == kVirtualConsoleMajor && min < kVirtualConsoleMinors))
    return TerminalAnswer::kTerminal;
  struct stat st {};
  // The directory is tested first because a missing entry means "no terminal" only where sysfs is
  // mounted.
  if (::stat("/sys/dev/char", &st) == 0) {
    const std::string entry = "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(min);
    // The entry is a link into the device tree: the one for 4:64 ends in /tty/ttyS0 and so
    // matches. A device without an entry gives an empty target and is no terminal.
    return link_target(entry).find("/tty/") != std::string::npos ? TerminalAnswer::kTerminal
                                                                 : TerminalAnswer::kNotTerminal;
  }
  // Without sysfs (a container, a chroot), the kernel's list of tty drivers.
  if (const auto listed = listed_tty_driver(maj, min))
    return *listed ? TerminalAnswer::kTerminal : TerminalAnswer::kNotTerminal;
  return TerminalAnswer::kCannotTell;
}

// Nothing is returned both for a usable file and for a path that stat cannot reach, so a caller
// cannot take it as proof that the file exists. Links are followed, and the kind is that of what
// they lead to.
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
    // Only a sure answer is called a terminal. When the checker cannot tell, the device is named
    // by the more general words below.
    if (terminal_device(st.st_rdev) == TerminalAnswer::kTerminal)
      return "a terminal";
    return is_memory_device(st) ? "a memory device" : "a character device";
  }
  return "a file of another kind";
}

// A part of a sentence that needs the file's name before it: "a FIFO" gives "is a FIFO, not a
// plain file".
std::string not_a_plain_file(const std::string& kind) {
  return "is " + kind + ", not a plain file";
}

}  // namespace tolvane::check
