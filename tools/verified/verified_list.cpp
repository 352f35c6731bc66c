// Listing the verified-numbers list and removing a number from it in place.
#include "verified_list.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "common/console_text.h"
#include "common/fatal_error.h"
#include "common/files.h"
#include "common/signal_hold.h"
#include "common/text.h"
#include "verify/list_field_reader.h"
#include "verify/verified_record.h"

namespace tolvane::verified {

namespace {

// The width of the name column of plain lines: a host's user name has 25.
constexpr std::size_t kNameColumn = 25;

// "mm-dd-yyyy" as "yyyymmdd", which sorts as the dates do.
std::string date_key(std::string_view date) {
  return std::string(date.substr(6, 4)) + std::string(date.substr(0, 2)) +
         std::string(date.substr(3, 2));
}

// The characters `readable` gives for a text: a control byte takes two.
std::size_t readable_width(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    width += b < 32 || b == 127 ? 2 : 1;
  }
  return width;
}

// A cell a spreadsheet would take for a formula (a name such as "=1+1" or
// "@SUM(A1)") gets a leading apostrophe, which makes it text there.
std::string csv_field(const std::string& text) {
  std::string out = "\"";
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    out += '\'';
  for (const char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

void append_record(std::string& out, const ListRecord& record, bool csv) {
  const std::string& number = record.fields[0].text;
  const std::string name = trim_right(record.fields[1].text);
  const std::string& date = record.fields[2].text;
  if (csv) {
    out += csv_field(readable(number)) + "," + csv_field(readable(name)) + "," +
           csv_field(readable(date)) + "\n";
    return;
  }
  out += readable(number) + "  " + readable(name);
  const std::size_t width = readable_width(name);
  if (width < kNameColumn)
    out.append(kNameColumn - width, ' ');
  out += "  " + readable(date) + "\n";
}

// The positions, counted from the field's text_begin, of the bytes `range` (the
// file's bytes from text_begin to text_end) that make up the field's text: the
// reader's rules replayed, dropping what it drops. Nothing when they do not
// give the text the reader read (the file changed in between).
std::optional<std::vector<std::size_t>> text_positions(const ListField& field,
                                                       std::string_view range) {
  std::vector<std::size_t> kept;
  bool after_lf = false;
  for (std::size_t i = 0; i < range.size(); ++i) {
    const char c = range[i];
    if (c == '\0')
      continue;
    if (!field.quoted) {
      // An unquoted field drops a bare LF, and a CR directly after it.
      if (c == '\n' || (c == '\r' && after_lf)) {
        after_lf = c == '\n';
        continue;
      }
      after_lf = false;
    }
    kept.push_back(i);
  }
  if (!field.quoted) {
    std::size_t first = 0;
    while (first < kept.size() && (range[kept[first]] == ' ' || range[kept[first]] == '\t'))
      ++first;
    std::size_t last = kept.size();
    while (last > first && range[kept[last - 1]] == ' ')
      --last;
    kept = std::vector<std::size_t>(kept.begin() + static_cast<std::ptrdiff_t>(first),
                                    kept.begin() + static_cast<std::ptrdiff_t>(last));
  }
  if (kept.size() != field.text.size())
    return std::nullopt;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (range[kept[i]] != field.text[i])
      return std::nullopt;
  }
  return kept;
}

// One record to remove: the bytes from its number's text to the end of its
// name's text, as found and as they are to be written.
struct Removal {
  RemovedRecord record;
  std::uint64_t offset = 0;
  std::string before;
  std::string after;
};

// The removal of a record, its bytes read through the list's descriptor;
// nothing when they no longer hold what the reader read.
std::optional<Removal> removal_of(const File& file, const ListRecord& record) {
  const ListField& number = record.fields[0];
  const ListField& name = record.fields[1];
  Removal removal;
  removal.record = {record.line(), name.text, record.fields[2].text};
  removal.offset = number.text_begin;
  removal.before =
      read_at(file, number.text_begin, static_cast<std::size_t>(name.text_end - number.text_begin));
  removal.after = removal.before;
  for (const ListField* field : {&number, &name}) {
    const std::size_t at = static_cast<std::size_t>(field->text_begin - number.text_begin);
    const std::size_t length = static_cast<std::size_t>(field->text_end - field->text_begin);
    if (at + length > removal.before.size())
      return std::nullopt;
    const auto positions =
        text_positions(*field, std::string_view(removal.before).substr(at, length));
    if (!positions)
      return std::nullopt;
    for (const std::size_t p : *positions)
      removal.after[at + p] = '-';
  }
  return removal;
}

// The list opened for a removal, refusing what is not a regular file as the
// door's reading does.
File open_list_for_update(const std::string& path) {
  File file = open_for_update(path, false);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0)
    fail_file(errno, path, false);
  if (!S_ISREG(st.st_mode))
    fail(error_text::kPathFileAccess, path);
  return file;
}

// The doors' lock on the list: the writer's one of their appends, or the
// reader's one of their screening. Not granted in time, it is ListError
// naming the file.
void lock_list(Platform& platform, const File& file, bool exclusive) {
  try {
    if (exclusive) {
      lock_for_writing(platform, file);
    } else {
      lock_for_reading(platform, file);
    }
  } catch (const FatalError& error) {
    if (error.text() != error_text::kPermissionDenied)
      throw;
    throw ListError("the lock on " + file.path() + " was not granted within " +
                    std::to_string(kLockWaitSeconds) +
                    " seconds: a door or another program holds it" +
                    (exclusive ? "; nothing was removed" : ""));
  }
}

}  // namespace

bool is_list_date(std::string_view text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-')
    return false;
  for (const std::size_t i : {0U, 1U, 3U, 4U, 6U, 7U, 8U, 9U}) {
    if (!is_digit(text[i]))
      return false;
  }
  const std::string_view month = text.substr(0, 2);
  const std::string_view day = text.substr(3, 2);
  return month >= "01" && month <= "12" && day >= "01" && day <= "31";
}

std::string readable(std::string_view list_text) {
  return harmless_typed_text(list_text, true);
}

ListResult list_records(const std::string& path, const ListOptions& options, Platform& platform) {
  File file = open_for_reading(path);
  // No node's append is seen half-way; the lock goes with the descriptor.
  lock_list(platform, file, false);
  ListFieldReader reader(std::move(file));
  const std::optional<std::string> since =
      options.since ? std::optional<std::string>(date_key(*options.since)) : std::nullopt;
  ListResult result;
  if (options.csv)
    result.text = "number,name,date\n";
  ListRecord record;
  while (!reader.at_end()) {
    reader.read_record(kVerifiedRecordFields, record);
    if (record.cut_short) {
      result.cut_short_line = record.line();
      break;
    }
    if (is_removed_number(record.fields[0].text))
      continue;
    const std::string& date = record.fields[2].text;
    if (since && !(is_list_date(date) && date_key(date) >= *since))
      continue;
    append_record(result.text, record, options.csv);
  }
  reader.close();
  return result;
}

RemovalResult remove_number(const std::string& path, std::string_view number, Platform& platform) {
  for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
    ListFieldReader reader(open_list_for_update(path));
    const File& file = reader.file();

    // The search, without the lock: the records only grow at the end meanwhile,
    // and those that were not whole when it began are the other nodes'.
    const std::uint64_t present = file.size();
    std::vector<Removal> found;
    bool changed = false;
    ListRecord record;
    while (!changed && !reader.at_end()) {
      reader.read_record(kVerifiedRecordFields, record);
      if (record.cut_short || record.fields[2].text_end > present)
        break;  // a record being appended, or a list the door cannot read
      if (record.fields[0].text != number)
        continue;
      if (std::optional<Removal> removal = removal_of(file, record)) {
        found.push_back(std::move(*removal));
      } else {
        changed = true;
      }
    }
    if (changed)
      continue;
    RemovalResult result;
    if (found.empty())
      return result;

    // Under the lock: the path still names this file, and every record found
    // still holds what was read (another removal may have come between).
    lock_list(platform, file, true);
    bool still = !file.replaced_at(path);
    for (const Removal& removal : found) {
      still = still && read_at(file, removal.offset, removal.before.size()) == removal.before;
    }
    if (!still) {
      unlock_shared_file(file);
      continue;
    }
    // A failure is what is reported, not a signal that came meanwhile; after
    // the writes such a signal is reported with the removals. Closing the file
    // releases the lock.
    SignalHold hold(platform);
    for (const Removal& removal : found)
      write_at(file, removal.offset, removal.after, write_point::kVerifiedList);
    sync_file(file, write_point::kVerifiedList);
    unlock_shared_file(file);
    for (Removal& removal : found)
      result.removed.push_back(std::move(removal.record));
    result.pending_signal = hold.release_and_report();
    return result;
  }
  throw ListError(path + " changed under each of " + std::to_string(kRemovalAttempts) +
                  " searches: nothing was removed");
}

}  // namespace tolvane::verified
