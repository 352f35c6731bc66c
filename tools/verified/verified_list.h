// The verified-numbers list (zelkver) for the sysop: its records listed in a
// readable form, and a number removed in place while the doors go on appending.
//
// Both read the list with the door's own field reader, so a record is exactly
// what the door takes for one. Listing reads under the shared lock the door's
// screening takes; removing takes the exclusive lock the doors take to append,
// and every read and write of a removal goes through the one descriptor that
// holds it (closing any descriptor of a file would drop the process's locks).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tolvane::verified {

// Whether a text is a date written mm-dd-yyyy (month 01 to 12, day 01 to 31).
bool is_list_date(std::string_view text);

// How the records are shown.
struct ListOptions {
  std::optional<std::string> since;  // mm-dd-yyyy: only records of that date or later
  // A header line, then "number","name","date"; a field that begins with '=',
  // '+', '-', '@', TAB or CR is written with an apostrophe in front.
  bool csv = false;
};

// A field's text as the sysop reads it: code page 437 turned into UTF-8, each
// control byte shown as '^' and a letter ("^[" for escape, "^?" for 127), as
// the console shows what a caller typed.
std::string readable(std::string_view list_text);

struct ListResult {
  std::string text;  // the lines to print, one a record
  // The line of a record the list ends inside of (the door then ends with
  // "Input past end of file"); the records before it are in `text`.
  std::optional<std::size_t> cut_short_line;
};

// The records of the list at `path`, in file order, except removed ones and,
// with `since`, those of an earlier date or of a date not written mm-dd-yyyy.
// Plain lines are the number, the name in a column of 25 characters and the
// date. The list is read under the shared lock, which is released before this
// returns, so a slow reader of the output never holds the doors up. File
// errors are FatalError, named as the door names them; a lock not granted in
// time is ListError.
ListResult list_records(const std::string& path, const ListOptions& options, Platform& platform);

// What could not be done, beyond the door's own file errors: the lock not
// granted in time, or a list that changed under every search of a removal.
class ListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A record that was removed, as it read before.
struct RemovedRecord {
  std::size_t line = 0;
  std::string name;
  std::string date;
};

struct RemovalResult {
  std::vector<RemovedRecord> removed;  // empty: the number is not listed
  int pending_signal = 0;              // a terminating signal that came while the writes were made
};

// The lock is asked for this long, as the doors ask for it.
inline constexpr int kLockWaitSeconds = 10;
// Searches made before a removal gives up on a list that keeps changing.
inline constexpr int kRemovalAttempts = 3;

// Removes every record of the list at `path` whose number field is `number`
// (written AAA-PPP-SSSS): the text of its number field and of its name field
// is overwritten with as many hyphens. The search runs without a lock; then
// the exclusive lock is taken (waiting at most 10 s), the records found are
// checked to hold still what was read, each gets one positioned write (one
// longer than 64 KiB from its number to the end of its name: its name in pieces,
// then its number), the file one fsync, and the lock is released. A field of any
// length is compared and overwritten from the file's own bytes, read and written
// in pieces, so memory stays flat; the name reported is the reader's, cut after
// 4097 characters. The file's length, its other
// bytes, its owner and its mode stay as they were, so a stop at any moment
// leaves every record in its place, and records appended meanwhile are never
// touched: the search ends at the size the file had when it began, and a
// record still being appended at the end is left alone.
RemovalResult remove_number(const std::string& path, std::string_view number, Platform& platform);

}  // namespace tolvane::verified
