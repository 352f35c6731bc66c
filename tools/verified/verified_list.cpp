// Listing the verified-numbers list and removing a number from it in place.
#include "verified_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// How much of a record a removal reads or writes at a time: its memory stays
// flat however long a field is.
constexpr std::size_t kPiece = 64 * 1024;

// Where a field's text lies in the file, by the reader's rules replayed over the
// file's own bytes: from its first character to one past its last, the bytes
// the rules drop aside (NULs; in an unquoted field leading blanks and tabs,
// trailing blanks, and an LF with a CR directly after it).
struct TextSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool quoted = false;
  bool operator==(const TextSpan&) const = default;
};

// The reader's rules for one field's bytes, fed in order: which bytes are text,
// and whether they give the text the reader kept (all of it, or the first
// kMaxTextLength + 1 characters of a field it cut).
class FieldReplay {
 public:
  explicit FieldReplay(const ListField& field) : field_(field) {
    span_ = {field.text_begin, field.text_begin, field.quoted};
  }

  // The next byte of the field, at `offset`.
  void take(char c, std::uint64_t offset) {
    if (c == '\0')
      return;
    if (!field_.quoted) {
      if (c == '\n' || (c == '\r' && after_lf_)) {
        after_lf_ = c == '\n';
        return;
      }
      after_lf_ = false;
      if (count_ == 0 && (c == ' ' || c == '\t'))
        return;
    }
    if (count_ == 0)
      span_.first = offset;
    if (count_ < field_.text.size() && field_.text[count_] != c)
      differs_ = true;
    ++count_;
    if (field_.quoted || c != ' ') {
      span_.last = offset + 1;
      length_ = count_;
    }
  }
  // The text's span; nothing when the bytes do not give the reader's text.
  std::optional<TextSpan> span() const {
    const std::size_t kept = field_.text.size();
    if (differs_ || (field_.cut ? length_ < kept : length_ != kept))
      return std::nullopt;
    return span_;
  }

 private:
  const ListField& field_;
  TextSpan span_;
  bool after_lf_ = false;
  bool differs_ = false;
  std::size_t count_ = 0;   // the text's characters so far, with blanks that may trail
  std::size_t length_ = 0;  // the text's length so far, trailing blanks left out
};

// What a removal found of a record, and what a later look must find again: the
// spans of its number's and its name's texts, and a digest (FNV-1a, 64 bits) of
// the file's bytes from the number's text to the end of the name's.
struct Examined {
  TextSpan number;
  TextSpan name;
  std::uint64_t digest = 0;
  bool operator==(const Examined&) const = default;
};

// Hands the file's bytes from `begin` to `end` to `take` piece by piece with
// each piece's offset; false when the file ends first.
template <typename Take>
bool for_each_piece(const File& file, std::uint64_t begin, std::uint64_t end, std::string& buffer,
                    Take&& take) {
  buffer.resize(kPiece);
  for (std::uint64_t at = begin; at < end;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - at));
    if (read_at(file, at, buffer.data(), length) != length)
      return false;
    take(std::string_view(buffer.data(), length), at);
    at += length;
  }
  return true;
}

// The record's number and name as the file's bytes now hold them, read through
// the list's descriptor; nothing when they no longer give what the reader read.
std::optional<Examined> examine(const File& file, const ListRecord& record, std::string& buffer) {
  const ListField& number = record.fields[0];
  const ListField& name = record.fields[1];
  FieldReplay number_text(number);
  FieldReplay name_text(name);
  std::uint64_t digest = 14695981039346656037ULL;
  const bool whole = for_each_piece(file, number.text_begin, name.text_end, buffer,
                                    [&](std::string_view piece, std::uint64_t at) {
                                      for (std::size_t i = 0; i < piece.size(); ++i) {
                                        const std::uint64_t offset = at + i;
                                        digest = (digest ^ static_cast<unsigned char>(piece[i])) *
                                                 1099511628211ULL;
                                        if (offset < number.text_end)
                                          number_text.take(piece[i], offset);
                                        else if (offset >= name.text_begin)
                                          name_text.take(piece[i], offset);
                                      }
                                    });
  const std::optional<TextSpan> number_span = number_text.span();
  const std::optional<TextSpan> name_span = name_text.span();
  if (!whole || !number_span || !name_span)
    return std::nullopt;
  return Examined{*number_span, *name_span, digest};
}

// Overwrites every text character of the spans, which lie in order between
// `begin` and `end`, with a hyphen: the bytes from `begin` to `end` are read and
// written back piece by piece, the bytes outside the spans as they were.
void hyphenate(const File& file, std::uint64_t begin, std::uint64_t end,
               std::initializer_list<TextSpan> spans, std::string& buffer) {
  bool after_lf = false;
  std::string piece;
  const bool whole =
      for_each_piece(file, begin, end, buffer, [&](std::string_view bytes, std::uint64_t at) {
        piece.assign(bytes);
        for (std::size_t i = 0; i < piece.size(); ++i) {
          const std::uint64_t offset = at + i;
          const auto in = std::find_if(spans.begin(), spans.end(), [&](const TextSpan& span) {
            return offset >= span.first && offset < span.last;
          });
          char& c = piece[i];
          if (in == spans.end() || c == '\0')
            continue;
          if (offset == in->first)
            after_lf = false;
          if (!in->quoted && (c == '\n' || (c == '\r' && after_lf))) {
            after_lf = c == '\n';
            continue;
          }
          after_lf = false;
          c = '-';
        }
        write_at(file, at, piece, write_point::kVerifiedList);
      });
  if (!whole)
    fail(error_text::kInputPastEnd, file.path());
}

// Removes a record: its number's and its name's texts overwritten with hyphens.
// A record of the common size gets one positioned write from its number to the
// end of its name; a longer one is written in pieces, the name first and the
// number last, so that a record whose writes stop part-way still matches and a
// second removal finishes it.
void remove_record(const File& file, const Examined& record, std::string& buffer) {
  if (record.name.last - record.number.first <= kPiece) {
    hyphenate(file, record.number.first, record.name.last, {record.number, record.name}, buffer);
    return;
  }
  hyphenate(file, record.name.first, record.name.last, {record.name}, buffer);
  hyphenate(file, record.number.first, record.number.last, {record.number}, buffer);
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

namespace {

// One removal: the searches and the write of remove_number.
RemovalResult remove_once(const std::string& path, std::string_view number, Platform& platform) {
  std::string buffer;
  for (int attempt = 0; attempt < kRemovalAttempts; ++attempt) {
    ListFieldReader reader(open_list_for_update(path));
    const File& file = reader.file();

    // The search, without the lock: the records only grow at the end meanwhile,
    // and those that were not whole when it began are the other nodes'.
    const std::uint64_t present = file.size();
    std::vector<ListRecord> records;
    std::vector<Examined> found;
    bool changed = false;
    ListRecord record;
    while (!changed && !reader.at_end()) {
      reader.read_record(kVerifiedRecordFields, record);
      if (record.cut_short || record.fields[2].text_end > present)
        break;  // a record being appended, or a list the door cannot read
      if (record.fields[0].text != number)
        continue;
      if (std::optional<Examined> examined = examine(file, record, buffer)) {
        records.push_back(record);
        found.push_back(*examined);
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
    for (std::size_t i = 0; still && i < records.size(); ++i)
      still = examine(file, records[i], buffer) == found[i];
    if (!still) {
      unlock_shared_file(file);
      continue;
    }
    // A failure is what is reported, not a signal that came meanwhile; after
    // the writes such a signal is reported with the removals. Closing the file
    // releases the lock.
    SignalHold hold(platform);
    for (const Examined& examined : found)
      remove_record(file, examined, buffer);
    sync_file(file, write_point::kVerifiedList);
    unlock_shared_file(file);
    for (const ListRecord& removed : records)
      result.removed.push_back({removed.line(), removed.fields[1].text, removed.fields[2].text});
    result.pending_signal = hold.release_and_report();
    return result;
  }
  throw ListError(path + " changed under each of " + std::to_string(kRemovalAttempts) +
                  " searches: nothing was removed");
}

constexpr MonoTime kStaleWait = 2 * kNanosPerSecond;
constexpr MonoTime kStaleRetry = 100'000'000;  // 100 ms

}  // namespace

RemovalResult remove_number(const std::string& path, std::string_view number, Platform& platform) {
  // A list another host renamed a new one over while it was read here is gone
  // from the file server (ESTALE on its descriptor): the removal starts again
  // from the path, for up to 2 seconds. The check under the lock, before the
  // first write, asks the server itself (File::replaced_at), so a rename seen
  // there is followed the same way, with nothing written.
  const MonoTime deadline = platform.monotonic_now() + kStaleWait;
  for (;;) {
    try {
      return remove_once(path, number, platform);
    } catch (const StaleFileError&) {
      const MonoTime now = platform.monotonic_now();
      if (now >= deadline)
        throw;
      platform.wait_until(std::min(now + kStaleRetry, deadline), {});
    }
  }
}

}  // namespace tolvane::verified
