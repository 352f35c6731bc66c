// The definitions of the comma lists' field reader, for the files that
// instantiate it: the door's reader (verify/list_field_reader.cpp) and the
// tests' reference.
//
// The hot loops go from stop to stop, the few bytes a field rule cares about
// (quote, comma, CR, LF, NUL, Ctrl-Z), as the stop finder shows them, appending
// a run in one piece; so a list of a million records is read at close to the
// speed of the file, with one buffer and the caller's reused field texts.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/fatal_error.h"
#include "common/text_lines.h"
#include "verify/list_field_reader.h"

namespace tolvane {

namespace list_reader_detail {

// Whether the `text.size()` bytes at `p` are `text`: a number's 12 characters
// in two overlapping 8-byte loads, without a call.
inline bool same_text(const char* p, std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0)
    return true;
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b, c, d;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, text.data(), 8);
    std::memcpy(&c, p + n - 8, 8);
    std::memcpy(&d, text.data() + n - 8, 8);
    return ((a ^ b) | (c ^ d)) == 0;
  }
  return std::memcmp(p, text.data(), n) == 0;
}

// Whether the text of an unquoted field read in `count` runs (at least one, none
// empty) is
// `text`: the runs joined, without the leading blanks and tabs and the
// trailing blanks that read_field trims.
inline bool runs_equal(std::string_view* runs, std::size_t count, std::string_view text) {
  std::size_t begin = 0;
  for (; begin < count; ++begin) {
    std::string_view& r = runs[begin];
    while (!r.empty() && (r.front() == ' ' || r.front() == '\t'))
      r.remove_prefix(1);
    if (!r.empty())
      break;
  }
  std::size_t end = count;
  for (; end > begin; --end) {
    std::string_view& r = runs[end - 1];
    while (!r.empty() && r.back() == ' ')
      r.remove_suffix(1);
    if (!r.empty())
      break;
  }
  if (end - begin <= 1) {
    const std::string_view r = end == begin ? std::string_view() : runs[begin];
    return r.size() == text.size() && same_text(r.data(), text);
  }
  std::size_t at = 0;
  for (std::size_t k = begin; k < end; ++k) {
    if (runs[k].size() > text.size() - at ||
        std::memcmp(runs[k].data(), text.data() + at, runs[k].size()) != 0)
      return false;
    at += runs[k].size();
  }
  return at == text.size();
}

// Whether a comma lies among the bytes from `p` to `end`: 8 bytes a step, the
// last step overlapping the one before it; no byte outside them is loaded.
inline bool has_comma(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  const auto n = static_cast<std::size_t>(end - p);
  if (n < 8)
    return std::memchr(p, ',', n) != nullptr;
  const auto comma_in = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    w ^= kOnes * static_cast<unsigned char>(',');
    return ((w - kOnes) & ~w & kHigh) != 0;
  };
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    if (comma_in(p + i))
      return true;
  }
  return comma_in(end - 8);
}

// How many bytes a CR at `at` that ends a field takes: 2 with the LF after it,
// 1 alone (the byte after it then begins the next field); 0 for a NUL or
// Ctrl-Z after it (also the NUL after the buffer's content), which the field
// rules look past.
inline std::size_t line_end_length(const char* at) {
  const char next = at[1];
  if (next == '\n')
    return 2;
  return next == 0 || next == kEndOfFileMark ? 0 : 1;
}

// The next stops of one set from a position on, from a window of 64 bits of
// them held between searches: a search within the window costs a shift and a
// count of trailing zeros, and only one past it asks the scanner again.
template <typename Scanner, bool kQuoted>
class StopWindow {
 public:
  explicit StopWindow(const Scanner& scanner) : scanner_(scanner) {}

  // The first stop at or after `pos` (the scanner's size() when none).
  std::size_t next(std::size_t pos) {
    const std::size_t offset = pos - base_;
    if (offset < 64) {
      if (const std::uint64_t ahead = bits_ >> offset; ahead != 0)
        return pos + static_cast<unsigned>(std::countr_zero(ahead));
    }
    base_ = pos;
    bits_ = kQuoted ? scanner_.quoted_stops_from(pos) : scanner_.unquoted_stops_from(pos);
    if (bits_ != 0)
      return pos + static_cast<unsigned>(std::countr_zero(bits_));
    // None in the 64 bytes from `pos`: the NUL after the content lies beyond
    // them, and the search goes on from there; the window is then the one of
    // the stop found, for the searches after it.
    const std::size_t stop =
        kQuoted ? scanner_.find_quoted_stop(pos + 64) : scanner_.find_unquoted_stop(pos + 64);
    base_ = stop;
    bits_ = kQuoted ? scanner_.quoted_stops_from(stop) : scanner_.unquoted_stops_from(stop);
    return stop;
  }

 private:
  const Scanner& scanner_;
  std::size_t base_ = static_cast<std::size_t>(-1) / 2;
  std::uint64_t bits_ = 0;
};

}  // namespace list_reader_detail

// Cuts a file's bytes into fields and records through one buffer that fill() replaces piece by
// piece. Reading and skipping both go through scan_field, which can first try a field that lies
// whole in the buffer and otherwise applies the rules run by run, refilling as needed. Both ways
// must agree on the text, the end kind and the shared state: pos_ in the buffer, offset_ in the
// file, line_, and after_cr_. A caller that must tell a finished list from a record cut short asks
// at_end() before it reads.
template <typename StopFinder, bool kWholeSteps>
BasicListFieldReader<StopFinder, kWholeSteps>::BasicListFieldReader(File file,
                                                                    std::size_t buffer_size)
    : file_(std::move(file)), scanner_(buffer_size) {}

template <typename StopFinder, bool kWholeSteps>
BasicListFieldReader<StopFinder, kWholeSteps>::BasicListFieldReader(File file, SignalCheck signals)
    : BasicListFieldReader(std::move(file)) {
  // Construction reads nothing from the file, so the check is in place before the first fill().
  signals_ = signals;
}

template <typename StopFinder, bool kWholeSteps>
bool BasicListFieldReader<StopFinder, kWholeSteps>::fill() {
  if (physical_end_)
    return false;
  signals_.look();
  const std::size_t got = read_at(file_, offset_, scanner_.data(), scanner_.capacity());
  scanner_.filled(got);
  pos_ = 0;
  // offset_ is the file offset just past the buffer's content, so the content begins at offset_
  // minus its size.
  offset_ += got;
  // A read that gives fewer bytes than the capacity does not count as the end; a read of zero
  // bytes does, and no read follows it.
  if (got == 0)
    physical_end_ = true;
  return got != 0;
}

// True means that the byte at pos_ can be read. A refill overwrites the buffer, so pointers taken
// into it before this call must not be used after it.
template <typename StopFinder, bool kWholeSteps>
bool BasicListFieldReader<StopFinder, kWholeSteps>::ensure() {
  if (ended_)
    return false;
  if (pos_ < scanner_.size())
    return true;
  return fill();
}

// Gives the next byte that counts without taking it, or -1 at the end. It moves pos_ past NULs and
// may refill, so a pointer into the buffer does not outlive it.
template <typename StopFinder, bool kWholeSteps>
inline int BasicListFieldReader<StopFinder, kWholeSteps>::peek_byte() {
  if (pos_ < scanner_.size()) {
    const auto c = static_cast<unsigned char>(scanner_.data()[pos_]);
    if (c != 0 && c != kEndOfFileMark)
      return c;
  }
  while (ensure()) {
    const auto c = static_cast<unsigned char>(scanner_.data()[pos_]);
    if (c == 0) {  // NULs are dropped wherever they stand
      ++pos_;
      continue;
    }
    if (c == kEndOfFileMark) {
      // The mark itself is not taken; ended_ makes each later ensure() fail even though bytes may
      // remain behind it.
      ended_ = true;
      return -1;
    }
    return c;
  }
  return -1;
}

// Counts a line at a CR, and at an LF unless a CR came just before, so CR LF is one line and LF CR
// is two. NULs are skipped without this call, which leaves after_cr_ standing: CR NUL LF is still
// one line.
template <typename StopFinder, bool kWholeSteps>
inline void BasicListFieldReader<StopFinder, kWholeSteps>::take_byte(char c) {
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

template <typename StopFinder, bool kWholeSteps>
bool BasicListFieldReader<StopFinder, kWholeSteps>::at_end() {
  return peek_byte() < 0;
}

// Takes a field in one step when the field and what ends it are all in the buffer. Every return of
// false comes before a member is changed, so scan_field can begin the same field again by the
// general rules.
template <typename StopFinder, bool kWholeSteps>
template <bool kKeep>
bool BasicListFieldReader<StopFinder, kWholeSteps>::scan_simple_field(ListField* field) {
  if (ended_)
    return false;
  const char* const begin = scanner_.data();
  const char* const end = begin + scanner_.size();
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
    last = begin + find_stop<true>(static_cast<std::size_t>(first - begin));
    // A NUL, a mark or a line break inside the quotes also stops the search, and such a field is
    // left to scan_quoted.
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
      // With the CR as the last byte in the buffer, a following LF could still be unread, so the
      // end kind cannot be decided here.
      if (next + 1 == end || next[1] != '\n')
        return false;
      how = FieldEnd::kCrLf;
      next += 2;
    } else if (*next == 0 || *next == kEndOfFileMark) {
      return false;
    } else {
      // next stays on the other byte, which begins the next field: "ab"cd,e gives ab and then cd.
      how = FieldEnd::kQuoteThenOther;
    }
  } else {
    const char* stop = begin + find_stop<false>(static_cast<std::size_t>(p - begin));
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
    // Tabs go in front but not behind: a tab, a blank, d and a tab leave d with its last tab.
    // raw_first and raw_last keep the untrimmed range for the offsets.
    while (first != stop && (*first == ' ' || *first == '\t'))
      ++first;
    last = stop;
    while (last != first && last[-1] == ' ')
      --last;
  }
  if (kKeep) {
    field->cut = static_cast<std::size_t>(last - first) > kMaxTextLength;
    field->text.assign(first, field->cut ? first + kKeptLength : last);
    field->line = line_;
    field->quoted = (*p == '"');
    field->end = how;
    // After two reads of 5 bytes offset_ is 10 and the size 5, so the buffer's first byte is byte
    // 5 of the file.
    const std::uint64_t base = offset_ - scanner_.size();
    field->text_begin = base + static_cast<std::uint64_t>(raw_first - begin);
    field->text_end = base + static_cast<std::uint64_t>(raw_last - begin);
  }
  // A text taken here holds no line break, so the CR LF that ends it is the one line to count. The
  // field's own line was stored before this.
  if (how == FieldEnd::kCrLf)
    ++line_;
  after_cr_ = false;
  pos_ = static_cast<std::size_t>(next - begin);
  return true;
}

// Tabs are not blanks here, which is why a tab before a quote makes the field unquoted. The byte
// returned is still to be taken.
template <typename StopFinder, bool kWholeSteps>
int BasicListFieldReader<StopFinder, kWholeSteps>::skip_blanks() {
  int b = peek_byte();
  while (b == ' ') {
    take_byte(' ');
    b = peek_byte();
  }
  return b;
}

// Takes the bytes up to the next stop and returns the stop, itself not yet taken. It returns
// nullptr when the run reaches the end of the buffer; the caller then refills and goes on with the
// same field.
template <typename StopFinder, bool kWholeSteps>
template <bool kQuoted, bool kKeep>
const char* BasicListFieldReader<StopFinder, kWholeSteps>::take_run(ListField* field) {
  const char* p = scanner_.data() + pos_;
  const char* stop = scanner_.data() + find_stop<kQuoted>(pos_);
  if (stop != p) {
    if (kKeep)
      keep(field, p, stop);
    pos_ += static_cast<std::size_t>(stop - p);
    // An empty run must leave after_cr_ alone, or an LF directly after a CR would count as a
    // second line.
    after_cr_ = false;
  }
  return pos_ == scanner_.size() ? nullptr : stop;
}

// Adds one piece of a field that may come in many. For an unquoted field, blanks and tabs are
// dropped until the first text, and content_end_ marks where the last non-blank ends. A tab, "b c"
// and two blanks give length_ 5 and content_end_ 3, and finish() shortens the text to 3.
template <typename StopFinder, bool kWholeSteps>
void BasicListFieldReader<StopFinder, kWholeSteps>::keep(ListField* field, const char* p,
                                                         const char* end) {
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
    // A piece of blanks alone leaves content_end_ where it was, since a later piece may turn those
    // blanks into inner ones.
    if (last != p)
      content_end_ = length_ + static_cast<std::size_t>(last - p);
  } else {
    content_end_ = length_ + size;
  }
  // The text stops growing at kKeptLength while length_ goes on counting, so a huge field costs no
  // more memory than that.
  field->text.append(p, std::min(size, kKeptLength - field->text.size()));
  length_ += size;
}

template <typename StopFinder, bool kWholeSteps>
void BasicListFieldReader<StopFinder, kWholeSteps>::finish(ListField* field) const {
  // Decided by content_end_ and not length_, so blanks behind an unquoted text cannot make it
  // count as cut.
  field->cut = content_end_ > kMaxTextLength;
  if (!field->cut)
    field->text.resize(content_end_);
}

// Needs a CR as the next byte. peek_byte drops NULs between the CR and the LF, and the LF adds no
// second line because after_cr_ is set.
template <typename StopFinder, bool kWholeSteps>
FieldEnd BasicListFieldReader<StopFinder, kWholeSteps>::take_line_end() {
  take_byte('\r');
  if (peek_byte() != '\n')
    return FieldEnd::kLoneCr;
  take_byte('\n');
  return FieldEnd::kCrLf;
}

template <typename StopFinder, bool kWholeSteps>
FieldEnd BasicListFieldReader<StopFinder, kWholeSteps>::end_after_quote() {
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

// Must run before the stop is taken, because text_end is the offset of the byte just after the
// text.
template <typename StopFinder, bool kWholeSteps>
template <bool kKeep>
void BasicListFieldReader<StopFinder, kWholeSteps>::mark_text_end(ListField* field) const {
  if (kKeep)
    field->text_end = position();
}

// Needs the opening quote as the next byte. A doubled quote is no escape: "a""b" gives the field
// a, ended by kQuoteThenOther, and then the field b.
template <typename StopFinder, bool kWholeSteps>
template <bool kKeep>
FieldEnd BasicListFieldReader<StopFinder, kWholeSteps>::scan_quoted(ListField* field) {
  take_byte('"');
  for (;;) {
    if (!ensure()) {
      mark_text_end<kKeep>(field);
      return FieldEnd::kUnclosedQuote;
    }
    const char* stop = take_run<true, kKeep>(field);
    if (stop == nullptr)
      continue;
    const char s = *stop;
    if (s == '"') {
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
      take_byte(s);
      // stop is still valid here because take_byte moves pos_ but does not refill.
      if (kKeep)
        keep(field, stop, stop + 1);
    }
  }
}

template <typename StopFinder, bool kWholeSteps>
template <bool kKeep>
FieldEnd BasicListFieldReader<StopFinder, kWholeSteps>::scan_unquoted(ListField* field) {
  for (;;) {
    if (!ensure()) {
      mark_text_end<kKeep>(field);
      return FieldEnd::kEndOfFile;
    }
    const char* stop = take_run<false, kKeep>(field);
    if (stop == nullptr)
      continue;
    const char s = *stop;
    if (s == 0) {
      ++pos_;
      continue;
    }
    // An LF does not end the field, so the end is marked at the other stops, or at the end of the
    // file.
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

template <typename StopFinder, bool kWholeSteps>
template <bool kKeep>
bool BasicListFieldReader<StopFinder, kWholeSteps>::scan_field(ListField* field) {
  if constexpr (kWholeSteps) {
    if (scan_simple_field<kKeep>(field))
      return true;
  }
  const int c = skip_blanks();
  // Set even when no field follows, because read_record takes the line of a record cut short from
  // here.
  if (kKeep)
    field->line = line_;
  // Blanks alone before the end make no field, and neither does a comma as the last byte of the
  // file.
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

template <typename StopFinder, bool kWholeSteps>
bool BasicListFieldReader<StopFinder, kWholeSteps>::read_field(ListField& field) {
  return scan_field<true>(&field);
}

template <typename StopFinder, bool kWholeSteps>
bool BasicListFieldReader<StopFinder, kWholeSteps>::skip_field() {
  return scan_field<false>(nullptr);
}

template <typename StopFinder, bool kWholeSteps>
std::string BasicListFieldReader<StopFinder, kWholeSteps>::next_field() {
  ListField field;
  if (!read_field(field))
    fail(error_text::kInputPastEnd, path());
  return std::move(field.text);
}

// A record is n fields by count; line ends inside it are not checked, so a short line borrows
// fields from the next. The vector does not shrink, which keeps the texts' memory for reuse but
// leaves old fields behind fields_read.
template <typename StopFinder, bool kWholeSteps>
void BasicListFieldReader<StopFinder, kWholeSteps>::read_record(std::size_t n, ListRecord& record) {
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
  // When the last field ended with CR LF, line_ is already the next line: a first record x,y with
  // its CR LF gives 2.
  record.end_line = line_;
}

template <typename StopFinder, bool kWholeSteps>
void BasicListFieldReader<StopFinder, kWholeSteps>::read_whole_record(std::size_t n,
                                                                      ListRecord& record) {
  read_record(n, record);
  if (record.cut_short)
    fail(error_text::kInputPastEnd, path());
}

// Inlined into the loop of find_common_records that calls it at every record,
// so that the positions and the answer stay in registers.
template <typename StopFinder, bool kWholeSteps>
[[gnu::always_inline]] inline std::size_t
BasicListFieldReader<StopFinder, kWholeSteps>::quoted_line_record(std::size_t pos,
                                                                  std::string_view first,
                                                                  std::size_t n,
                                                                  bool& equal) const {
  if constexpr (!kWholeSteps) {
    return 0;
  } else {
    const char* const data = scanner_.data();
    std::size_t p = pos;
    while (data[p] == ' ')
      ++p;
    if (data[p] != '"')
      return 0;
    const std::size_t base = p;
    // The stops after the opening quote: each field's closing quote, then the
    // next one's opening quote.
    std::uint64_t stops = scanner_.quoted_stops_from(base);
    stops &= stops - 1;
    for (std::size_t i = 0;; ++i) {
      if (stops == 0)
        return 0;
      const std::size_t close = base + static_cast<unsigned>(std::countr_zero(stops));
      stops &= stops - 1;
      if (data[close] != '"')
        return 0;
      if (i == 0) {
        const std::size_t length = close - p - 1;
        if (length > kMaxTextLength)
          return 0;
        equal = length == first.size() && list_reader_detail::same_text(data + p + 1, first);
      }
      std::size_t x = close + 1;
      // CR LF, and a comma with the next quote, right after the quote first;
      // each next byte looked at only after one that is not the NUL after the
      // content.
      if (i + 1 == n) {
        if (data[x] == '\r' && data[x + 1] == '\n')
          return x + 2 - pos;
        while (data[x] == ' ')
          ++x;
        if (data[x] != '\r')
          return 0;
        const std::size_t end = list_reader_detail::line_end_length(data + x);
        return end == 0 ? 0 : x + end - pos;
      }
      if (data[x] == ',' && data[x + 1] == '"') {
        ++x;
      } else {
        while (data[x] == ' ')
          ++x;
        if (data[x] != ',')
          return 0;
        ++x;
        while (data[x] == ' ')
          ++x;
        if (data[x] != '"')
          return 0;
      }
      // Only blanks and the comma lie between the quotes, so the next stop is
      // this opening quote, unless it lies past the window, which then holds
      // no stop more and ends the attempt at the next field.
      stops &= stops - 1;
      p = x;
    }
  }
}

template <typename StopFinder, bool kWholeSteps>
[[gnu::always_inline]] inline std::size_t
BasicListFieldReader<StopFinder, kWholeSteps>::run_on_record(std::size_t pos,
                                                             std::string_view first, std::size_t n,
                                                             bool& equal) const {
  if constexpr (!kWholeSteps) {
    return 0;
  } else {
    const char* const data = scanner_.data();
    if (n < 2 || data[pos + 1] != '"')
      return 0;
    // The stops from the LF: the LF, the first field's two quotes, then each
    // quoted field's opening and closing quote.
    std::uint64_t stops = scanner_.quoted_stops_from(pos);
    stops &= stops - 1;
    stops &= stops - 1;
    if (stops == 0)
      return 0;
    const std::size_t close = pos + static_cast<unsigned>(std::countr_zero(stops));
    stops &= stops - 1;
    // Nothing but a quote lies between the LF and `close`, so the unquoted
    // field's text runs from the opening quote to its comma when no comma lies
    // between, and has nothing to trim.
    if (data[close] != '"' || data[close + 1] != ',')
      return 0;
    const std::size_t length = close - pos;
    if (length > kMaxTextLength || list_reader_detail::has_comma(data + pos + 2, data + close))
      return 0;
    equal = length == first.size() && list_reader_detail::same_text(data + pos + 1, first);
    std::size_t x = close + 2;
    for (std::size_t i = 1;; ++i) {
      while (data[x] == ' ')
        ++x;
      if (data[x] != '"')
        return 0;
      // Only blanks and the comma lie before this opening quote since the last
      // stop: it is the next stop, unless it lies past the window.
      stops &= stops - 1;
      if (stops == 0)
        return 0;
      const std::size_t end = pos + static_cast<unsigned>(std::countr_zero(stops));
      stops &= stops - 1;
      if (data[end] != '"')
        return 0;
      x = end + 1;
      while (data[x] == ' ')
        ++x;
      if (i + 1 == n)
        return data[x] == '\n' ? x - pos : 0;
      if (data[x] != ',')
        return 0;
      ++x;
    }
  }
}

template <typename StopFinder, bool kWholeSteps>
std::size_t BasicListFieldReader<StopFinder, kWholeSteps>::find_common_records(
    std::string_view first, std::size_t n) {
  if constexpr (!kWholeSteps) {
    return 0;
  } else {
    using list_reader_detail::line_end_length;
    list_reader_detail::StopWindow<StopFinder, true> quoted_stops(scanner_);
    list_reader_detail::StopWindow<StopFinder, false> unquoted_stops(scanner_);
    const char* const data = scanner_.data();
    // The runs of text of a record's first field when it is unquoted.
    std::string_view runs[kFirstFieldRuns];
    constexpr unsigned kOtherRecordsBeforeRetry = 16;
    unsigned other_records = 0;
    // Every look below is at most one byte past a byte that is neither a NUL nor
    // past the content, so it stays within the content and the NUL after it; a
    // NUL (also the one after the content) or a Ctrl-Z where the step would look
    // next leaves the record to the field rules. Lines are counted as take_byte
    // counts them: `cr` tells that the last byte taken was a CR.
    std::size_t pos = pos_;
    std::size_t line = line_;
    bool after_cr = after_cr_;
    std::size_t found = 0;
    while (found == 0) {
      // A record of quoted fields on one line, blanks around its commas, ended
      // by CR LF or a lone CR, all within 64 bytes: taken from one window of
      // its stops, the quotes one after another. After a record of another
      // kind the next few go by the field steps at once: a list of another
      // form pays for the attempt once in a while only.
      if (other_records == 0) {
        // Record after record in a loop of its own, for as long as they come
        // in one of these forms.
        bool equal = false;
        for (;;) {
          if (data[pos] == '\n') {
            const std::size_t taken = run_on_record(pos, first, n, equal);
            if (taken == 0)
              break;
            if (equal)
              found = line;
            if (!after_cr)
              ++line;
            after_cr = false;
            pos += taken;
          } else {
            const std::size_t taken = quoted_line_record(pos, first, n, equal);
            if (taken == 0)
              break;
            if (equal)
              found = line;
            ++line;
            after_cr = data[pos + taken - 1] == '\r';
            pos += taken;
          }
          if (found != 0)
            break;
        }
        if (found != 0)
          continue;
        other_records = kOtherRecordsBeforeRetry;
      } else {
        --other_records;
      }
      std::size_t p = pos;
      std::size_t l = line;
      bool cr = after_cr;
      bool equal = false;
      std::size_t i = 0;
      for (; i < n; ++i) {
        if (data[p] == ' ') {
          while (data[p] == ' ')
            ++p;
          cr = false;
        }
        const char c = data[p];
        if (c == '"') {
          const std::size_t text = p + 1;
          const std::size_t stop = quoted_stops.next(text);
          // A line end inside the quotes, a NUL, a Ctrl-Z or the end of the
          // buffer: the field rules take it.
          if (data[stop] != '"')
            break;
          if (i == 0) {
            const std::size_t length = stop - text;
            // A cut text is compared as read_field keeps it, by the general path.
            if (length > kMaxTextLength)
              break;
            equal = length == first.size() && list_reader_detail::same_text(data + text, first);
          }
          p = stop + 1;
          cr = false;
          while (data[p] == ' ')
            ++p;
          const char e = data[p];
          if (e == ',') {
            ++p;
          } else if (e == '\r') {
            const std::size_t taken = line_end_length(data + p);
            if (taken == 0)
              break;
            ++l;
            p += taken;
            cr = taken == 1;
          } else if (e == 0 || e == kEndOfFileMark) {
            break;
          }
          // Any other byte ends the field and begins the next one.
          continue;
        }
        if (c == 0 || c == kEndOfFileMark)
          break;
        // An unquoted field: runs of text up to its comma or CR, an LF between
        // them dropped with a CR directly after it. The first field's text is
        // compared in place, run by run.
        std::size_t run = p;
        std::size_t kept = 0;
        std::size_t run_count = 0;
        bool ended = false;
        std::size_t stop;
        char s;
        for (;;) {
          stop = unquoted_stops.next(run);
          if (stop != run)
            cr = false;
          s = data[stop];
          if (i == 0) {
            kept += stop - run;
            // A text that could be cut: the field rules keep it as they say.
            if (kept > kMaxTextLength) {
              s = 0;
              break;
            }
            if (stop != run) {
              // More runs than the step holds: the field rules take them.
              if (run_count == kFirstFieldRuns) {
                s = 0;
                break;
              }
              runs[run_count++] = std::string_view(data + run, stop - run);
            }
          }
          if (s != '\n')
            break;
          if (!cr)
            ++l;
          cr = false;
          run = stop + 1;
          if (data[run] == '\r') {
            ++l;
            cr = true;
            ++run;
          } else if (data[run] == 0) {
            s = 0;
            break;
          }
        }
        if (s == ',') {
          p = stop + 1;
          cr = false;
          ended = true;
        } else if (s == '\r') {
          const std::size_t taken = line_end_length(data + stop);
          ended = taken != 0;
          ++l;
          p = stop + taken;
          cr = taken == 1;
        }
        if (ended && i == 0) {
          if (run_count == 0) {
            equal = first.empty();
          } else if (const char a = runs[0].front(), z = runs[run_count - 1].back();
                     a != ' ' && a != '\t' && z != ' ') {
            // Nothing to trim: the lengths tell at once.
            equal = kept == first.size() &&
                    (run_count == 1 ? list_reader_detail::same_text(runs[0].data(), first)
                                    : list_reader_detail::runs_equal(runs, run_count, first));
          } else {
            equal = list_reader_detail::runs_equal(runs, run_count, first);
          }
        }
        if (!ended)
          break;
      }
      if (i < n)
        break;
      if (equal)
        found = line;
      pos = p;
      line = l;
      after_cr = cr;
    }
    if (pos != pos_) {
      pos_ = pos;
      line_ = line;
      after_cr_ = after_cr;
    }
    return found;
  }
}

// Returns the line where the matching record begins and leaves the reader just behind that record,
// or returns 0 at the end of the list. Each record the quick search cannot take is read here by
// the field rules, and then the quick search tries again.
template <typename StopFinder, bool kWholeSteps>
std::size_t BasicListFieldReader<StopFinder, kWholeSteps>::find_record(std::string_view first,
                                                                       std::size_t n) {
  ListField field;
  for (;;) {
    if constexpr (kWholeSteps) {
      if (!ended_) {
        if (const std::size_t line = find_common_records(first, n); line != 0)
          return line;
      }
    }
    // The end is an ordinary answer between records; inside a record it is the fatal error below.
    if (at_end())
      return 0;
    if (!read_field(field))
      fail(error_text::kInputPastEnd, path());
    for (std::size_t i = 1; i < n; ++i) {
      if (!skip_field())
        fail(error_text::kInputPastEnd, path());
    }
    if (field.text == first)
      return field.line;
  }
}

template <typename StopFinder, bool kWholeSteps>
void BasicListFieldReader<StopFinder, kWholeSteps>::refuse_cut_fields(
    const ListRecord& record) const {
  // Stops at fields_read, since entries behind it may still carry the cut flag of an earlier
  // record.
  for (std::size_t i = 0; i < record.fields_read; ++i) {
    if (record.fields[i].cut)
      fail(error_text::kPathFileAccess, path() + " line " + std::to_string(record.fields[i].line));
  }
}

}  // namespace tolvane
