// Checks of the configuration lines, the port links and the host's files.
#include "config_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iterator>

#include "caller_io/caller_link.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/numbers.h"
#include "common/text_lines.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "verify/dialer.h"

namespace tolvane::check {

namespace {

constexpr std::uint64_t kRecordSize = UserRecord::kSize;
// Pseudo-terminal slaves (/dev/pts/N) have these majors and no sysfs entry.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;

std::string line_text(const DoorConfig& config, int n) {
  return quoted(config.line(n));
}

// Line 10 and line 12 are kept with the blank the door puts in front; the sysop
// wrote what follows it.
std::string as_written(const DoorConfig& config, int n) {
  return config.line(n).substr(1);
}

bool all_digits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text a security level has in the user record's decimal form, without the
// blank in front: digits, no leading zero, 0 to 255.
bool level_digits(const std::string& text) {
  if (!all_digits(text) || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
    return false;
  return std::stoi(text) <= 255;
}

std::optional<std::int16_t> rounded(const std::string& text) {
  return round_to_int16(number_from_text(text));
}

const char* const kRemoteCallerEnds = "a caller on the modem ends the door with ";

void check_level_lines(const DoorConfig& config, const std::string& file, CheckReport& report) {
  const std::string level = as_written(config, 10);
  if (!level_digits(level)) {
    report.error(file, 10,
                 "line 10 " + quoted(level) +
                     " is not exactly the digits of a security level (0 to 255, no blank, no "
                     "leading zero): no caller's level ever equals it, so every caller is turned "
                     "away as not a new user");
  }
  const auto verified = rounded(config.verified_level());
  if (!verified || *verified < 0 || *verified > 255) {
    report.error(file, 11,
                 "line 11 " + line_text(config, 11) +
                     " is not a verified level from 0 to 255: the door ends at start-up with "
                     "\"Illegal function call\"");
  }
  if (!rounded(config.door_info_value())) {
    report.error(file, 12,
                 "line 12 " + quoted(as_written(config, 12)) +
                     " lies outside the 16-bit range -32768 to 32767: the door ends at start-up "
                     "with \"Illegal function call\"");
  }
  if (number_from_text(config.settle_delay()) + Dialer::kSettleBase <= 0) {
    report.warning(file, 22,
                   "line 22 " + line_text(config, 22) +
                       " plus 9 seconds gives no wait between re-opening the port and dialing");
  }
}

void check_path_lines(const DoorConfig& config, const std::string& file, CheckReport& report) {
  char cwd[PATH_MAX];
  const std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?";
  for (int n : {1, 4, 8, 9}) {
    const std::string& text = config.line(n);
    if (text.empty()) {
      if (n != 1) {
        report.error(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) +
                         " is empty: it names no file, and the door ends with \"File not "
                         "found\" when it opens it");
      }
      continue;
    }
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
      report.warning(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) + " " + quoted(text) + " begins with the drive " +
                         quoted(text.substr(0, 2)) +
                         ", which is not mapped: it stays part of the path");
    }
    const std::string mapped = map_path(text);
    if (mapped.front() != '/') {
      report.warning(file, static_cast<std::size_t>(n),
                     "line " + std::to_string(n) + " " + quoted(text) +
                         " is a relative path: the door takes it from the directory the host "
                         "starts it in (for this check " +
                         here + ")");
    }
  }
}

// The port number's port: the last character of its decimal text.
int port_of(std::int16_t port_number) {
  const char last = number_text(port_number).back();
  return last == '1' ? 1 : last == '2' ? 2 : 0;
}

void check_speed(const DoorConfig& config, const std::string& file, CheckReport& report) {
  const std::string& text = config.port_speed();
  const std::string head = "line 3 " + quoted(text);
  if (text == "N") {
    report.error(
        file, 3,
        head + " gives speed 0, which no port opens: " + kRemoteCallerEnds + "\"Bad file name\"");
    return;
  }
  const auto speed = rounded(text);
  if (!speed) {
    report.error(
        file, 3,
        head + " lies outside the 16-bit range: " + kRemoteCallerEnds + "\"Bad file name\"");
    return;
  }
  // The link opens at the decimal text less its first character: -2400 is 2400.
  const double bits = number_from_text(number_text(*speed).substr(1));
  if (std::find(std::begin(kOpenableSpeeds), std::end(kOpenableSpeeds), bits) ==
      std::end(kOpenableSpeeds)) {
    std::string speeds;
    for (int s : kOpenableSpeeds)
      speeds += (speeds.empty() ? "" : ", ") + std::to_string(s);
    report.error(file, 3,
                 head + " gives a speed no port opens (" + speeds + "): " + kRemoteCallerEnds +
                     "\"Bad file name\"");
  }
}

std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void check_port_link(const std::string& config_path, int port, Platform& platform,
                     CheckReport& report) {
  const CallerLink link(platform, directory_of(config_path));
  const std::string path = link.device_path(port);
  const std::string name = port == 1 ? "com1" : "com2";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    report.warning(path, 0,
                   "no " + name + " link for port " + std::to_string(port) +
                       " of configuration line 2: " + kRemoteCallerEnds +
                       "\"Device unavailable\"; local logins still work");
    return;
  }
  const bool is_link = S_ISLNK(st.st_mode);
  const std::string target = is_link ? quoted(link_target(path)) : std::string();
  if (::stat(path.c_str(), &st) != 0) {
    report.error(path, 0,
                 name + " is a link to " + target + ", which does not exist: " + kRemoteCallerEnds +
                     "\"Device unavailable\"");
    return;
  }
  if (!S_ISCHR(st.st_mode) || !is_terminal_device(st.st_rdev)) {
    report.error(path, 0,
                 (is_link ? name + " leads to " + target + ", which is not a terminal device: "
                          : name + " is not a link to a terminal device: ") +
                     kRemoteCallerEnds + "\"Device unavailable\"");
  }
}

void check_port(const DoorConfig& config, Platform& platform, const std::string& file,
                CheckReport& report) {
  const std::string& text = config.port_number();
  const std::string head = "line 2 " + quoted(text);
  const auto port_number = rounded(text);
  if (!port_number) {
    report.error(
        file, 2,
        head + " lies outside the 16-bit range: " + kRemoteCallerEnds + "\"Device unavailable\"");
    return;
  }
  if (*port_number == 0) {
    report.warning(file, 2,
                   head +
                       " names no serial port: only local logins work, and the door "
                       "cannot call back a caller on the modem");
    return;
  }
  const int port = port_of(*port_number);
  if (port == 0) {
    report.error(file, 2,
                 head + " names no port (the last digit of its number must be 1 or 2): " +
                     kRemoteCallerEnds + "\"Device unavailable\"");
    return;
  }
  if (port == 1 && text != "1") {
    report.error(file, 2,
                 head +
                     " opens port 1, but only the text \"1\" makes the hang-up before the "
                     "callback drop DTR on port 1: it drops DTR on port 2 (com2) instead, "
                     "and the callback dials on a line that was never hung up");
  }
  check_speed(config, file, report);
  check_port_link(config.path(), port, platform, report);
}

// The text the door shows for a failed open of `path`, without the path.
std::string open_error(const FatalError& error) {
  return quoted(error.text());
}

}  // namespace

bool is_terminal_device(dev_t device) {
  const unsigned maj = major(device);
  if (maj >= kPtySlaveFirstMajor && maj <= kPtySlaveLastMajor)
    return true;
  const std::string entry =
      "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(minor(device));
  const std::string target = link_target(entry);
  if (target.empty()) {
    // Without sysfs nothing tells; only a machine that has it can say no.
    struct stat st {};
    return ::stat("/sys/dev/char", &st) != 0;
  }
  return target.find("/tty/") != std::string::npos;
}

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
    if (is_terminal_device(st.st_rdev))
      return "a terminal";
    return is_memory_device(st) ? "a memory device" : "a character device";
  }
  return "a file of another kind";
}

std::string not_a_plain_file(const std::string& kind) {
  return "is " + kind + ", not a plain file";
}

std::optional<DoorConfig> read_configuration(const std::string& config_path, CheckReport& report) {
  try {
    ByteReader reader(open_for_reading(config_path));
    for (int n = 1; n <= DoorConfig::kLines; ++n) {
      if (reader.at_end()) {
        std::string why;
        if (reader.peek() == kEndOfFileMark)
          why = " (a Ctrl-Z ends it on line " + std::to_string(reader.line()) + ")";
        report.error(config_path, reader.line(),
                     "the configuration has " + std::to_string(n - 1) +
                         " lines, fewer than the 23 the door reads" + why +
                         ": the door ends at start-up with \"Input past end of file\"");
        return std::nullopt;
      }
      const std::size_t line = reader.line();
      bool cut = false;
      const std::string text = read_text_line(reader, &cut);
      if (cut) {
        report.error(config_path, line,
                     "line " + std::to_string(n) + " is longer than " +
                         std::to_string(kMaxTextLength) +
                         " characters: the door ends at start-up with \"Path/File access "
                         "error\"");
        return std::nullopt;
      }
      if (text.find('\n') != std::string::npos) {
        report.error(config_path, line,
                     "line " + std::to_string(n) +
                         " holds a bare LF line end (no CR): the door reads the lines around "
                         "it as one, and every later line moves up");
      }
    }
    return DoorConfig::load(config_path);
  } catch (const FatalError& error) {
    std::string message = "cannot read the configuration: " + error.console_line().substr(9);
    if (const auto kind = refused_kind(config_path, FileKinds::kRegularOnly))
      message += " (" + *kind + ", not a plain file)";
    throw CannotRun{message};
  }
}

void check_configuration_lines(const DoorConfig& config, Platform& platform, CheckReport& report) {
  const std::string& file = config.path();
  check_path_lines(config, file, report);
  check_port(config, platform, file, report);
  check_level_lines(config, file, report);
}

std::optional<std::int16_t> check_door_info(const DoorConfig& config, CheckReport& report) {
  if (config.line(ConfigLine::kDoorInfoPath).empty())
    return std::nullopt;
  const std::string path = config.door_info_path();
  std::uint64_t size = 0;
  try {
    size = open_for_reading(path).size();
  } catch (const FatalError& error) {
    const auto kind = refused_kind(path, FileKinds::kRegularOnly);
    report.error(path, 0,
                 "the door-information file of configuration line 4 " +
                     (kind ? not_a_plain_file(*kind) : "cannot be opened") +
                     ": the door ends at start-up with " + open_error(error));
    return std::nullopt;
  }
  if (size < DoorInfoFile::kBytesNeeded) {
    report.error(path, 0,
                 "the door-information file is " + std::to_string(size) +
                     " bytes, shorter than the 52 the door reads: the door ends at start-up "
                     "with \"Input past end of file\"");
    return std::nullopt;
  }
  if (size < DoorInfoFile::kRecordSize) {
    report.warning(path, 0,
                   "the door-information file is " + std::to_string(size) +
                       " bytes, shorter than the host's 128-byte record");
  }
  const std::int16_t record_number = DoorInfoFile::read_record_number(path);
  if (record_number <= 0) {
    report.error(path, 0,
                 "the caller's user-record number (bytes 23 and 24) is " +
                     std::to_string(record_number) +
                     ", which names no record: the door ends with \"Bad record number\"");
    return std::nullopt;
  }
  return record_number;
}

void check_user_file(const DoorConfig& config, std::optional<std::int16_t> record_number,
                     CheckReport& report) {
  if (config.line(ConfigLine::kUserFilePath).empty())
    return;
  const std::string path = config.user_file_path();
  std::uint64_t size = 0;
  try {
    // The door opens it for update, which takes a memory device as well.
    size = open_for_reading(path, FileKinds::kRegularOrMemoryDevice).size();
  } catch (const FatalError& error) {
    if (error.text() == error_text::kFileNotFound) {
      report.error(path, 0,
                   "the host user file of configuration line 8 does not exist: the door creates "
                   "it empty, every caller's record then reads as zeros (security level 0), and "
                   "the caller is turned away");
    } else {
      const auto kind = refused_kind(path, FileKinds::kRegularOrMemoryDevice);
      report.error(path, 0,
                   "the host user file of configuration line 8 " +
                       (kind ? not_a_plain_file(*kind) : "cannot be opened") +
                       ": the door ends with " + open_error(error));
    }
    return;
  }
  if (size % kRecordSize != 0) {
    report.warning(path, 0,
                   "the host user file is " + std::to_string(size) +
                       " bytes, not a whole number of 400-byte records");
  }
  if (record_number && static_cast<std::uint64_t>(*record_number) * kRecordSize > size) {
    const std::uint64_t records = size / kRecordSize;
    report.warning(path, 0,
                   "the caller's record number " + std::to_string(*record_number) +
                       " (door-information file) names no record of the file (" +
                       std::to_string(records) + (records == 1 ? " record" : " records") +
                       "): the record reads as zeros, and the caller is turned away");
  }
}

void check_activity_log(const DoorConfig& config, CheckReport& report) {
  if (config.line(ConfigLine::kLogPath).empty())
    return;
  const std::string path = config.log_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // The door appends to a plain file or a memory device such as /dev/null.
    if (const auto kind = refused_kind(path, FileKinds::kRegularOrMemoryDevice)) {
      report.error(path, 0,
                   "the activity log of configuration line 9 " + not_a_plain_file(*kind) +
                       ": the door ends with " + quoted(std::string(error_text::kPathFileAccess)));
    }
    return;
  }
  const std::string directory = directory_of(path);
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report.error(path, 0,
                 "the directory of the activity log (configuration line 9) does not exist: the "
                 "door ends with \"Path not found\"");
  }
}

}  // namespace tolvane::check
