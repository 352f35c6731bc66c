// Checks of the host's files the configuration names: the door-information
// file, the host user file and the activity log.
#include "host_file_checks.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text.h"
#include "common/text_lines.h"
#include "config_values.h"
#include "host/door_info_file.h"
#include "host/host_user_file.h"
#include "port_checks.h"

namespace tolvane::check {

namespace {

// Judges three files named by the configuration and foretells, in each message, how the door would
// end or what it would misread. The three public functions take their paths from ctx.door and put
// their findings in ctx.report, stopping early once a fault makes the later tests meaningless.
// check_door_info comes first, because the record number it gives back is what check_user_file
// holds against the user file's size; check_activity_log depends on neither. All three put the
// question of the account's rights to report_access before they look at a file's contents.
constexpr std::uint64_t kRecordSize = UserRecord::kSize;

// The leading blank lets this follow a quoted error text directly; the same holds for the other
// "when" texts.
const char* const kWhenContinuing = " when the caller chooses to continue";

// Whether `st` is /dev/full, on which every write fails with "no room left":
// known by its device number (the mem driver's minor 7), so nothing is written
// to find out.
bool is_full_device(const struct stat& st) {
  // st_rdev is the device the node stands for, not the file system it lies on. S_ISCHR is needed
  // as well, since block devices are numbered separately and one may also be 1, 7.
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 7;
}

// The text the door shows for a failed open of `path`, without the path.
std::string open_error(const FatalError& error) {
  return quoted(error.text());
}

// Serves as text and as a marker: door_ends compares against it to choose the word order, so a
// caller must pass exactly this wording to get the start-up form.
const char* const kAtStartUp = " at start-up";

// "the door ends at start-up with "X"", or "the door ends with "X" when ...".
std::string door_ends(const std::string& when, const std::string& text) {
  // Start-up stands before the quoted text, every other time after it: kWhenContinuing gives: the
  // door ends with "X" when the caller chooses to continue.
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
  // Asks for reading and writing at once; read_refused then tells which of the two failed, and so
  // which of the two times belongs in the message.
  const auto refusal = refused_access(ctx, path, true, true);
  if (!refusal)
    return true;
  // A refusal that was told before is not repeated, but it still counts for the result below.
  if (!refusal->told)
    ctx.report.error(
        path, 0,
        refusal->words + " " + what + ": " +
            door_ends(refusal->read_refused ? read_when : write_when, refusal->door_text) +
            refusal->fix);
  // False only when reading is refused and the checker itself runs as that account. A refusal of
  // writing alone, or a check made on behalf of another account, lets the caller go on to the
  // contents.
  return !refusal->read_refused || ctx.access.other_account();
}

// Text after a Ctrl-Z among the log's last bytes, which the door's next append
// cuts off: it writes its entries from the mark on.
void report_log_mark(const std::string& path, CheckReport& report) {
  std::string tail;
  std::uint64_t tail_start = 0;
  try {
    const File file = open_for_reading(path);
    const std::uint64_t size = file.size();
    // The minimum keeps the unsigned subtraction from wrapping: a log shorter than
    // kEndOfFileMarkScan gives size - size, so the scan starts at byte 0.
    tail_start = size - std::min(size, kEndOfFileMarkScan);
    tail = read_at(file, tail_start, static_cast<std::size_t>(size - tail_start));
  } catch (const FatalError&) {
    return;  // what the account meets was told with its access
  }
  // The first mark in the tail is the one that counts, as everything from there on is cut off.
  const std::size_t mark = tail.find(static_cast<char>(kEndOfFileMark));
  if (mark == std::string::npos)
    return;
  // Counts what would really be lost, leaving out line ends, NULs and further marks. The count
  // starts at the mark itself, which the test passes over: a mark followed by CR, LF, "ab" and a
  // NUL gives 2.
  const auto text = static_cast<std::uint64_t>(std::count_if(
      tail.begin() + static_cast<std::ptrdiff_t>(mark), tail.end(),
      [](char c) { return c != '\r' && c != '\n' && c != '\0' && c != kEndOfFileMark; }));
  // A mark with nothing but such padding behind it costs no text, so it is not reported.
  if (text == 0)
    return;
  report.error(path, 0,
               "a Ctrl-Z (end-of-file mark) lies among the activity log's last " +
                   std::to_string(kEndOfFileMarkScan) + " bytes, at byte " +
                   std::to_string(tail_start + mark) +
                   ": the door's next append cuts the log at the Ctrl-Z, and the " +
                   plural(text, "character") +
                   " after it are lost; fix: delete the Ctrl-Z while no node runs the door, as "
                   "with sed -i 's/\\x1a//' " +
                   path);
}

}  // namespace

// Gives a number only when it is above zero, so a caller may use it as a record number without
// testing it again. A file that is merely shorter than a whole record is warned about and still
// read.
std::optional<std::int16_t> check_door_info(const DoorConfig& config, CheckContext& ctx) {
  if (config.line(ConfigLine::kDoorInfoPath).empty() || told_with_the_lines(config, 4, ctx))
    return std::nullopt;
  CheckReport& report = ctx.report;
  const std::string& path = ctx.door.door_info;
  const std::string what = "the door-information file of configuration line 4";
  // Only an existing plain file is asked about access. A missing file or one of another kind goes
  // on to the open below, whose failure supplies the error text to quote.
  if (!refused_kind(path, FileKinds::kRegularOnly) && ::access(path.c_str(), F_OK) == 0 &&
      !report_access(ctx, path, what, kAtStartUp,
                     " at the commit of each verification, before anything is written (the "
                     "commit opens each of its files first)"))
    return std::nullopt;
  std::uint64_t size = 0;
  try {
    size = open_for_reading(path).size();
  } catch (const FatalError& error) {
    // The kind is looked up again only to word the message: a FIFO is named as such, while a
    // missing file "cannot be opened".
    const auto kind = refused_kind(path, FileKinds::kRegularOnly);
    report.error(path, 0,
                 what + " " + (kind ? not_a_plain_file(*kind) : "cannot be opened") +
                     ": the door ends at start-up with " + open_error(error) +
                     "; fix: change line 4 to the door-information file (PCBOARD.SYS) the host "
                     "writes for this node");
    return std::nullopt;
  }
  // Has to come before the record number is read, which needs these bytes: 51 bytes end the check
  // here, 52 pass.
  if (size < DoorInfoFile::kBytesNeeded) {
    report.error(path, 0,
                 "the door-information file is " + std::to_string(size) +
                     " bytes, shorter than the 52 the door reads: the door ends at start-up "
                     "with \"Input past end of file\"; fix: change line 4 to the "
                     "door-information file (PCBOARD.SYS) the host writes, 128 bytes a caller");
    return std::nullopt;
  }
  // No return here: with 100 bytes, for example, the record number at bytes 23 and 24 is present
  // and is still checked.
  if (size < DoorInfoFile::kRecordSize) {
    report.warning(path, 0,
                   "the door-information file is " + std::to_string(size) +
                       " bytes, shorter than the host's 128-byte record; fix: check that line 4 "
                       "names the door-information file the host writes for this node");
  }
  const std::int16_t record_number = DoorInfoFile::read_record_number(path);
  // The number is signed, so negative values are turned away together with 0.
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

// Without a record number the file is still checked for access, kind and size; only the last test,
// whether the caller's record lies in it, is left out.
void check_user_file(const DoorConfig& config, std::optional<std::int16_t> record_number,
                     CheckContext& ctx) {
  if (config.line(ConfigLine::kUserFilePath).empty() || told_with_the_lines(config, 8, ctx))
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
    const std::string directory = directory_of(path);
    // Whether the directory allows creation matters only for a missing file, which the door would
    // create. That gives four outcomes: refused and already told (silent), refused, missing but
    // creatable, and an open that failed for another reason.
    const auto cannot_create =
        error.text() == error_text::kFileNotFound ? refused_creation(ctx, directory) : std::nullopt;
    if (cannot_create && cannot_create->told) {
      // Named already, as the directory the account cannot enter.
    } else if (cannot_create) {
      report.error(path, 0,
                   what + " does not exist, and " + cannot_create->words +
                       " its directory, where the door would create it empty: the door ends with " +
                       quoted(cannot_create->door_text) + kWhenContinuing +
                       "; fix: change line 8 to the host's user file (USERS in the host's main "
                       "directory)");
    } else if (error.text() == error_text::kFileNotFound) {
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
  // The open above accepts memory devices as the door does, so they are sorted out here, ahead of
  // the size tests, which make sense only for a plain file.
  if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    report.error(path, 0,
                 what +
                     " is a memory device: every caller's record reads as zeros or not at all, "
                     "every caller is turned away, and nothing the door writes is kept; fix: "
                     "change line 8 to the host's user file (USERS in the host's main directory)");
    return;
  }
  // Needs its own test, because 0 is a whole number of records: without a record number to
  // compare, an empty file would pass unremarked.
  if (size == 0) {
    report.error(path, 0,
                 what +
                     " is empty: it holds no record, every caller's record reads as zeros "
                     "(security level 0), and every caller is turned away; fix: change line 8 to "
                     "the host's user file (USERS in the host's main directory), or restore it "
                     "from a backup");
    return;
  }
  // 1201 bytes leave a remainder of 1 and are warned about. The check goes on, since the whole
  // records before the remainder can still hold the caller's.
  if (size % kRecordSize != 0) {
    report.warning(path, 0,
                   "the host user file is " + std::to_string(size) +
                       " bytes, not a whole number of 400-byte records; fix: check that line 8 "
                       "names the host's user file, and restore it from a backup if it was cut");
  }
  // Records count from 1, so record n ends at byte n * 400. In a file of 1200 bytes record 3 ends
  // at 1200 and fits, while record 4 would end at 1600 and is reported; a record only partly there
  // counts as missing.
  if (record_number && static_cast<std::uint64_t>(*record_number) * kRecordSize > size) {
    // The division drops a partial record: 1201 bytes count as 3 records.
    const std::uint64_t records = size / kRecordSize;
    report.warning(path, 0,
                   "the caller's record number " + std::to_string(*record_number) +
                       " (door-information file) names no record of the file (" +
                       plural(records, "record") +
                       "): the record reads as zeros, and the caller is turned away; fix: check "
                       "that line 8 names the user file of the host that writes line 4's file");
  }
}

// An existing log is judged by its kind, access and end-of-file mark, a missing one by its
// directory. Unlike a missing user file, a missing log that the door can create is no fault.
void check_activity_log(const DoorConfig& config, CheckContext& ctx) {
  if (config.line(ConfigLine::kLogPath).empty() || relative_line(config, 9))
    return;
  CheckReport& report = ctx.report;
  const std::string& path = ctx.door.log;
  const std::string what = "the activity log of configuration line 9";
  struct stat st {};
  // stat follows links, so a link to a terminal is judged as the terminal.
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
    // The kind test above lets memory devices through, so this one has to be picked out by number;
    // /dev/null and /dev/zero stay accepted.
    if (is_full_device(st)) {
      report.error(path, 0,
                   what +
                       " is /dev/full, a device on which every write fails: the door ends with " +
                       quoted(std::string(error_text::kDiskFull)) + kWhenContinuing +
                       "; fix: change line 9 to a plain file, such as tolvane.log in the host's "
                       "directory (or /dev/null to keep no log)");
      return;
    }
    // It is opened for reading and writing, to find an end-of-file mark.
    if (report_access(ctx, path, what, kWhenContinuing, kWhenContinuing) && S_ISREG(st.st_mode))
      report_log_mark(path, report);
    // The directory matters only for creating a log, so an existing one never reaches the tests
    // below.
    return;
  }
  const std::string directory = directory_of(path);
  // st is used again for the directory; its mode is looked at only if this second stat succeeded.
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report.error(path, 0,
                 "the directory of the activity log (configuration line 9) does not exist: the "
                 "door ends with \"Path not found\"; fix: create " +
                     directory + ", or change line 9 to a path in a directory that exists");
    return;
  }
  // No refusal means the door can create the log, and nothing is said; one that was told before is
  // not repeated.
  if (const auto refusal = refused_creation(ctx, directory); refusal && !refusal->told) {
    report.error(path, 0,
                 refusal->words +
                     " the directory of the activity log (configuration line 9), "
                     "where the door creates it: the door ends with " +
                     quoted(refusal->door_text) + kWhenContinuing + refusal->fix);
  }
}

}  // namespace tolvane::check
