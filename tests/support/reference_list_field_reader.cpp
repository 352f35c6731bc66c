// The reference field reader: see reference_list_field_reader.h.
#include "support/reference_list_field_reader.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "common/fatal_error.h"
#include "common/text_lines.h"

namespace tolvane::test_support {

namespace {

using ByteTable = std::array<bool, 256>;

// Entries left out of `bytes` stay false. The table has 256 entries, so an unsigned char index
// needs no range check.
constexpr ByteTable make_table(std::initializer_list<unsigned char> bytes) {
  ByteTable table{};
  for (unsigned char b : bytes)
    table[b] = true;
  return table;
}

// Bytes that interrupt a run inside quotes, and inside an unquoted field.
constexpr ByteTable kQuotedStops =
    make_table({'"', '\r', '\n', 0, static_cast<unsigned char>(kEndOfFileMark)});
// A quote is not among these stops, so in `ab"c,` it is plain text and the field is `ab"c`.
constexpr ByteTable kUnquotedStops =
    make_table({',', '\r', '\n', 0, static_cast<unsigned char>(kEndOfFileMark)});

// What a cut field keeps: one character more than any field within the limit.
constexpr std::size_t kKeptLength = kMaxTextLength + 1;

// Gives `end` when no stop is found, so callers must compare with `end` before they read the byte.
// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
const char* find_stop(const char* p, const char* end, const ByteTable& stops) {
  while (p != end && !stops[static_cast<unsigned char>(*p)])
    ++p;
  return p;
}

}  // namespace

// A size of 0 becomes 1, because fill() takes an empty read for the end of the file.
ReferenceListFieldReader::ReferenceListFieldReader(File file, std::size_t buffer_size)
    : file_(std::move(file)), buffer_size_(buffer_size > 0 ? buffer_size : 1) {}

ReferenceListFieldReader::ReferenceListFieldReader(File file, SignalCheck signals)
    : ReferenceListFieldReader(std::move(file)) {
  signals_ = signals;
}

// Replaces the whole buffer, so unread bytes would be lost and pointers into it go stale; ensure()
// calls it only once pos_ has reached the end. Afterwards offset_ is the file offset just past the
// buffer.
bool ReferenceListFieldReader::fill() {
  if (physical_end_)
    return false;
  signals_.look();
  buffer_ = read_at(file_, offset_, buffer_size_);
  pos_ = 0;
  offset_ += buffer_.size();
  if (buffer_.empty())
    physical_end_ = true;
  return !buffer_.empty();
}

// ended_ is tested first because an end-of-file mark stops the reading even while bytes remain in
// the buffer.
bool ReferenceListFieldReader::ensure() {
  if (ended_)
    return false;
  if (pos_ < buffer_.size())
    return true;
  return fill();
}

// Gives the next byte without taking it, or -1 at the end. The mark itself is not stepped over, so
// once ended_ is set a later call meets it again, falls through to ensure() and gives -1 again.
inline int ReferenceListFieldReader::peek_byte() {
  if (pos_ < buffer_.size()) {
    const auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c != 0 && c != kEndOfFileMark)
      return c;
  }
  while (ensure()) {
    const auto c = static_cast<unsigned char>(buffer_[pos_]);
    if (c == 0) {  // NULs are dropped wherever they stand
      ++pos_;
      continue;
    }
    if (c == kEndOfFileMark) {
      ended_ = true;
      return -1;
    }
    return c;
  }
  return -1;
}

// Counts a CR LF pair as one line: the CR adds it and sets after_cr_, and the LF then adds
// nothing. An LF alone adds one. Dropped NULs bypass this method, so CR NUL LF also counts once.
inline void ReferenceListFieldReader::take_byte(char c) {
  ++pos_;
  if (c == '\r') {
    ++line_;
    after_cr_ = true;
  } else {
    if (c == '\n' && !after_cr_)
      ++line_;
    after_cr_ = false;
  }
}

bool ReferenceListFieldReader::at_end() {
  return peek_byte() < 0;
}

// Handles a field that lies, with its ending, wholly in the buffer. It works on local pointers and
// changes no member until success is certain, so after a false result scan_field() can start again
// from the same pos_.
template <bool kKeep>
bool ReferenceListFieldReader::scan_simple_field(ListField* field) {
  if (ended_)
    return false;
  const char* const begin = buffer_.data();
  const char* const end = begin + buffer_.size();
  const char* p = begin + pos_;
  while (p != end && *p == ' ')
    ++p;
  if (p == end)
    return false;
  const char* first = p;  // the field's text
  const char* last = p;
  const char* next = p;       // where the next field begins
  const char* raw_first = p;  // the bytes the text is taken from
  const char* raw_last = p;
  FieldEnd how = FieldEnd::kComma;
  if (*p == '"') {
    first = p + 1;
    last = find_stop(first, end, kQuotedStops);
    if (last == end || *last != '"')
      return false;
    raw_first = first;
    raw_last = last;
    next = last + 1;
    while (next != end && *next == ' ')
      ++next;
    if (next == end)
      return false;
    if (*next == ',') {
      ++next;
    } else if (*next == '\r') {
      // With the CR as the buffer's last byte, an LF may still follow in the next read, so the
      // slower path decides.
      if (next + 1 == end || next[1] != '\n')
        return false;
      how = FieldEnd::kCrLf;
      next += 2;
    } else if (*next == 0 || *next == kEndOfFileMark) {
      return false;
    } else {
      // The other byte is left unread and starts the next field: `"ab"cd,` gives `ab`, then `cd`.
      how = FieldEnd::kQuoteThenOther;
    }
  } else {
    const char* stop = find_stop(p, end, kUnquotedStops);
    if (stop == end)
      return false;
    if (*stop == ',') {
      next = stop + 1;
    } else if (*stop == '\r' && stop + 1 != end && stop[1] == '\n') {
      how = FieldEnd::kCrLf;
      next = stop + 2;
    } else {
      return false;
    }
    raw_last = stop;
    // Tabs are trimmed only in front; at the back only blanks go. raw_first stays put, so
    // text_begin still counts leading tabs.
    while (first != stop && (*first == ' ' || *first == '\t'))
      ++first;
    last = stop;
    while (last != first && last[-1] == ' ')
      --last;
  }
  if (kKeep) {
    field->cut = static_cast<std::size_t>(last - first) > kMaxTextLength;
    // A cut field has at least kKeptLength characters here, so the shortened end stays within the
    // text.
    field->text.assign(first, field->cut ? first + kKeptLength : last);
    field->line = line_;
    field->quoted = (*p == '"');
    field->end = how;
    // The file offset of the buffer's first byte: with offset_ at 1024 and 512 bytes held, it is
    // 512.
    const std::uint64_t base = offset_ - buffer_.size();
    field->text_begin = base + static_cast<std::uint64_t>(raw_first - begin);
    field->text_end = base + static_cast<std::uint64_t>(raw_last - begin);
  }
  if (how == FieldEnd::kCrLf)
    ++line_;
  after_cr_ = false;
  pos_ = static_cast<std::size_t>(next - begin);
  return true;
}

int ReferenceListFieldReader::skip_blanks() {
  int b = peek_byte();
  while (b == ' ') {
    take_byte(' ');
    b = peek_byte();
  }
  return b;
}

// Takes bytes up to the next stop and leaves pos_ on it. nullptr means the buffer ran out first,
// and the caller must go through ensure() before trying again.
template <bool kKeep>
const char* ReferenceListFieldReader::take_run(const std::array<bool, 256>& stops,
                                               ListField* field) {
  const char* p = buffer_.data() + pos_;
  const char* stop = find_stop(p, buffer_.data() + buffer_.size(), stops);
  if (stop != p) {
    if (kKeep)
      keep(field, p, stop);
    pos_ += static_cast<std::size_t>(stop - p);
    after_cr_ = false;
  }
  return pos_ == buffer_.size() ? nullptr : stop;
}

// Adds one run to a field that may arrive in several. length_ counts blanks at the end of a run,
// content_end_ does not: `ab ` gives 3 and 2, and a following `c` makes both 4, so the inner blank
// survives.
void ReferenceListFieldReader::keep(ListField* field, const char* p, const char* end) {
  if (trimmed_ && length_ == 0) {
    while (p != end && (*p == ' ' || *p == '\t'))
      ++p;
  }
  if (p == end)
    return;
  const auto size = static_cast<std::size_t>(end - p);
  if (trimmed_) {
    const char* last = end;
    while (last != p && last[-1] == ' ')
      --last;
    if (last != p)
      content_end_ = length_ + static_cast<std::size_t>(last - p);
  } else {
    content_end_ = length_ + size;
  }
  // Once kKeptLength characters are held this appends nothing, but the counts go on, so finish()
  // can still tell a long text from trailing blanks.
  field->text.append(p, std::min(size, kKeptLength - field->text.size()));
  length_ += size;
}

// Judges the length without trailing blanks: kMaxTextLength characters followed by blanks are not
// cut, and the resize drops the extra blank that was stored.
void ReferenceListFieldReader::finish(ListField* field) const {
  field->cut = content_end_ > kMaxTextLength;
  if (!field->cut)
    field->text.resize(content_end_);
}

FieldEnd ReferenceListFieldReader::take_line_end() {
  take_byte('\r');
  // The peek may refill the buffer, so a pair split between two reads is still found.
  if (peek_byte() != '\n')
    return FieldEnd::kLoneCr;
  take_byte('\n');
  return FieldEnd::kCrLf;
}

// An LF here counts as another byte: it stays unread and the result is kQuoteThenOther.
FieldEnd ReferenceListFieldReader::end_after_quote() {
  const int c = skip_blanks();
  if (c == ',') {
    take_byte(',');
    return FieldEnd::kComma;
  }
  if (c == '\r')
    return take_line_end();
  if (c < 0)
    return FieldEnd::kEndOfFile;
  return FieldEnd::kQuoteThenOther;
}

template <bool kKeep>
void ReferenceListFieldReader::mark_text_end(ListField* field) const {
  if (kKeep)
    field->text_end = position();
}

template <bool kKeep>
FieldEnd ReferenceListFieldReader::scan_quoted(ListField* field) {
  take_byte('"');
  for (;;) {
    if (!ensure()) {
      mark_text_end<kKeep>(field);
      return FieldEnd::kUnclosedQuote;
    }
    const char* stop = take_run<kKeep>(kQuotedStops, field);
    if (stop == nullptr)
      continue;
    const char s = *stop;
    if (s == '"') {
      // Marked before the closing quote is taken, so text_end excludes it.
      mark_text_end<kKeep>(field);
      take_byte(s);
      return end_after_quote();
    }
    if (s == 0) {
      ++pos_;
    } else if (s == kEndOfFileMark) {
      mark_text_end<kKeep>(field);
      ended_ = true;
      return FieldEnd::kUnclosedQuote;
    } else {  // CR and LF belong to a quoted field
      // take_byte() only moves pos_ and does not refill, so `stop` is still valid for keep().
      take_byte(s);
      if (kKeep)
        keep(field, stop, stop + 1);
    }
  }
}

template <bool kKeep>
FieldEnd ReferenceListFieldReader::scan_unquoted(ListField* field) {
  for (;;) {
    if (!ensure()) {
      mark_text_end<kKeep>(field);
      return FieldEnd::kEndOfFile;
    }
    const char* stop = take_run<kKeep>(kUnquotedStops, field);
    if (stop == nullptr)
      continue;
    const char s = *stop;
    if (s == 0) {
      ++pos_;
      continue;
    }
    // An LF does not end the field, so no end is marked for it. The offsets span dropped bytes
    // too: `a\nb,` gives the text `ab` over three bytes.
    if (s != '\n')
      mark_text_end<kKeep>(field);
    if (s == ',') {
      take_byte(s);
      return FieldEnd::kComma;
    }
    if (s == kEndOfFileMark) {
      ended_ = true;
      return FieldEnd::kEndOfFile;
    }
    if (s == '\r')
      return take_line_end();
    // An LF inside an unquoted field is dropped with a CR directly after it:
    // lines ended by a bare LF run together instead of ending the field.
    take_byte(s);
    if (peek_byte() == '\r')
      take_byte('\r');
  }
}

template <bool kKeep>
bool ReferenceListFieldReader::scan_field(ListField* field) {
  if (scan_simple_field<kKeep>(field))
    return true;
  // The field's line is taken after the blanks and set even when no field follows, since
  // read_record() uses it as end_line. The other members then keep their old values.
  const int c = skip_blanks();
  if (kKeep)
    field->line = line_;
  if (c < 0)
    return false;
  const bool quoted = c == '"';
  if (kKeep) {
    field->text.clear();
    field->quoted = quoted;
    trimmed_ = !quoted;
    length_ = 0;
    content_end_ = 0;
    field->text_begin = position() + (quoted ? 1 : 0);
  }
  const FieldEnd end = quoted ? scan_quoted<kKeep>(field) : scan_unquoted<kKeep>(field);
  if (kKeep) {
    finish(field);
    field->end = end;
  }
  return true;
}

bool ReferenceListFieldReader::read_field(ListField& field) {
  return scan_field<true>(&field);
}

bool ReferenceListFieldReader::skip_field() {
  return scan_field<false>(nullptr);
}

std::string ReferenceListFieldReader::next_field() {
  ListField field;
  if (!read_field(field))
    fail(error_text::kInputPastEnd, path());
  // The move is needed because a member of a local object is otherwise copied on return.
  return std::move(field.text);
}

void ReferenceListFieldReader::read_record(std::size_t n, ListRecord& record) {
  // Only grows, so the strings' storage is reused between records. Entries from fields_read on may
  // hold an earlier record's data.
  if (record.fields.size() < n)
    record.fields.resize(n);
  record.cut_short = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!read_field(record.fields[i])) {
      record.fields_read = i;
      record.cut_short = true;
      record.end_line = record.fields[i].line;
      return;
    }
  }
  record.fields_read = n;
  // line_ is already past a line end that closed the last field, so this can be one more than that
  // field's line.
  record.end_line = line_;
}

void ReferenceListFieldReader::read_whole_record(std::size_t n, ListRecord& record) {
  read_record(n, record);
  if (record.cut_short)
    fail(error_text::kInputPastEnd, path());
}

// Stops at the first cut field and names the line it began on; entries beyond fields_read are not
// looked at.
void ReferenceListFieldReader::refuse_cut_fields(const ListRecord& record) const {
  for (std::size_t i = 0; i < record.fields_read; ++i) {
    if (record.fields[i].cut)
      fail(error_text::kPathFileAccess, path() + " line " + std::to_string(record.fields[i].line));
  }
}

}  // namespace tolvane::test_support
