// The field reader of the comma lists (zelkal, zelktime, zelkver).
//
// A comma list is a stream of fields; a record is simply the next fixed number
// of them, and line ends separate fields just as commas do. The reader keeps the
// door's exact field rules (quoted and unquoted fields, blanks, CR LF, lone LF,
// NUL, Ctrl-Z) and tells, for each field, the line it began on and what ended it,
// so that the door and a sysop's list checker share one parser: the door turns a
// record cut short into "Input past end of file", a checker can report where.
//
// The file is read as a stream through one buffer of its own, reused for every
// read: no field keeps more than kMaxTextLength + 1 characters, memory never
// grows with the number of records, and fields that are only skipped cost no
// copy at all. The buffer is a stop finder, so the reader goes from one byte the
// rules care about to the next without looking at the bytes between. The door
// reads through the StopScanner (verify/stop_scanner.h), with the whole-field
// and whole-record steps for the common forms; the finder and those steps are
// parameters of the reader, so that another finder, without the steps, can be
// held against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/signal_check.h"
#include "common/text_lines.h"
#include "verify/stop_scanner.h"

namespace tolvane {

// What ended a field.
enum class FieldEnd : std::uint8_t {
  kComma,           // a comma (after a quoted field: after the closing quote and blanks)
  kCrLf,            // a CR and the LF directly after it
  kLoneCr,          // a CR followed by something else, which stays for the next field
  kEndOfFile,       // the end of the file (no byte left, or Ctrl-Z)
  kUnclosedQuote,   // a quoted field whose closing quote never came: the file ended
  kQuoteThenOther,  // a closing quote followed by another character, which begins
                    // the next field
};

// One field as read: its text (quotes removed, blanks trimmed as the rules say),
// the 1-based line it began on, whether it was quoted, and what ended it.
// A text longer than kMaxTextLength is cut: `text` keeps its first
// kMaxTextLength + 1 characters, one more than any field within the limit has,
// so that it still equals none of them and orders against a shorter text as the
// whole field would.
//
// `text_begin` and `text_end` are the file offsets of the bytes the text was
// taken from: for a quoted field from the byte after the opening quote to the
// closing quote, for an unquoted one from the byte after the leading blanks to
// the byte that ended the field. Inside them lie, besides the text, only the
// bytes the rules drop (NULs; in an unquoted field its tabs and trailing blanks,
// and an LF with a CR that follows it), so a tool can overwrite the text in place.
struct ListField {
  std::string text;
  std::size_t line = 0;
  bool quoted = false;
  bool cut = false;
  FieldEnd end = FieldEnd::kEndOfFile;
  std::uint64_t text_begin = 0;
  std::uint64_t text_end = 0;
};

// A record of a fixed number of fields. When the file ended before all of them
// began, `cut_short` is set, `fields_read` tells how many came, and `end_line` is
// the line on which the file ended. `fields` keeps its storage between records.
struct ListRecord {
  std::vector<ListField> fields;
  std::size_t fields_read = 0;
  bool cut_short = false;
  std::size_t end_line = 0;
  // The line the record's first field began on (the end line for an empty cut).
  std::size_t line() const { return fields_read > 0 ? fields[0].line : end_line; }
};

// `StopFinder` holds the buffer and finds the stops in it, as StopScanner does:
// constructed with a capacity; data(), capacity() and size(); filled(size),
// after which data()[size()] is a NUL; find_quoted_stop(pos) and
// find_unquoted_stop(pos), the first stop at or after pos, inside quotes or not
// (a quote, CR, LF, NUL or Ctrl-Z; a comma, CR, LF, NUL or Ctrl-Z), size() when
// there is none. With `kWholeSteps` the reader takes a field of the common form
// in one step (scan_simple_field) and find_record takes whole records of it
// from the buffer; without them, every field goes by the field rules one stop
// at a time.
template <typename StopFinder, bool kWholeSteps>
class BasicListFieldReader {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  // Reads the file from its start through a buffer of `buffer_size` bytes.
  explicit BasicListFieldReader(File file, std::size_t buffer_size = kBufferSize);
  // As above, looking at `signals` at each refill of the buffer.
  BasicListFieldReader(File file, SignalCheck signals);

  // The file has ended: no character left but NULs, or the next one is Ctrl-Z.
  // Nothing after a Ctrl-Z is ever read.
  bool at_end();

  // Reads the next field into `field`, reusing its text's storage. False when the
  // file ends before the field begins (only blanks left): the record is cut
  // short; `field` then holds the line on which the file ended.
  bool read_field(ListField& field);
  // Reads the next field by the same rules without keeping its text. False when
  // the record is cut short.
  bool skip_field();
  // The next field's text; "Input past end of file", naming the file, when the
  // record is cut short.
  std::string next_field();

  // Reads `n` fields into `record`; sets `cut_short` when the file ends first.
  void read_record(std::size_t n, ListRecord& record);
  // As read_record, but a record cut short is "Input past end of file", naming
  // the file.
  void read_whole_record(std::size_t n, ListRecord& record);
  // Reads whole records of `n` fields (at least 1) until the file ends or a
  // record comes whose first field's text is `first`; gives the line that field
  // began on, or 0 when the file ended first. A record cut short is "Input past
  // end of file", naming the file. The same answers as read_field on the first
  // field and skip_field on the others, record after record, while at_end() is
  // false; with the whole steps, every record that lies wholly in the buffer
  // is taken from it in one step, whatever its form (quoted or unquoted fields,
  // blanks around them, CR LF, lone CR and LF line ends), its first field
  // compared in place; only a field the step cannot judge there (one that
  // reaches the buffer's end or could be cut, a line end inside quotes, a NUL
  // or a Ctrl-Z) goes by the field rules.
  std::size_t find_record(std::string_view first, std::size_t n);
  // For a list whose fields are used as they stand: a field of the record that
  // was cut (longer than kMaxTextLength) is "Path/File access error", naming
  // the file and the line the field began on.
  void refuse_cut_fields(const ListRecord& record) const;

  // The 1-based line the next byte lies on (CR LF, a lone CR and a lone LF each
  // end a line).
  std::size_t line() const { return line_; }
  const File& file() const { return file_; }
  const std::string& path() const { return file_.path(); }
  void close() { file_.close(); }

 private:
  // What a cut field keeps: one character more than any field within the limit.
  static constexpr std::size_t kKeptLength = kMaxTextLength + 1;
  // The most runs of text (parts between dropped LFs) of an unquoted first
  // field that find_common_records compares in place.
  static constexpr std::size_t kFirstFieldRuns = 4;

  // Makes a byte available at pos_ unless the file has ended; NULs are left for
  // the callers' loops to drop. False at the physical end or a Ctrl-Z.
  bool ensure();
  bool fill();
  // The file offset of the byte at pos_.
  std::uint64_t position() const { return offset_ - scanner_.size() + pos_; }
  // The next byte that is not a NUL, without taking it; -1 at the end.
  int peek_byte();
  void take_byte(char c);
  // The next byte after any blanks, which are taken; -1 at the end.
  int skip_blanks();
  // The next stop at or after `pos` in the buffer, inside quotes or not (the
  // buffer's size when there is none).
  template <bool kQuoted>
  std::size_t find_stop(std::size_t pos) const {
    return kQuoted ? scanner_.find_quoted_stop(pos) : scanner_.find_unquoted_stop(pos);
  }
  // Takes the run of bytes up to the next stop in the buffer in one piece,
  // appending it to the field's text when kept. Gives the stop, or nullptr when
  // the run reached the end of the buffer. Only after ensure() has said there is
  // a byte.
  template <bool kQuoted, bool kKeep>
  const char* take_run(ListField* field);
  // Appends a piece of the field's text, keeping at most kMaxTextLength + 1
  // characters; an unquoted field's leading blanks and tabs are dropped here
  // and its trailing blanks measured, so that the limit applies to the text as
  // trimmed.
  void keep(ListField* field, const char* p, const char* end);
  // Trims the kept text to the field's end and marks it cut when it is longer
  // than the limit.
  void finish(ListField* field) const;
  // Takes a CR that ends a field, with the LF that may follow it.
  FieldEnd take_line_end();
  // What ends a quoted field after its closing quote: blanks, then a comma, a
  // line end, the end of the file, or another character, which is left.
  FieldEnd end_after_quote();
  // Sets the field's text_end at pos_ (when the text is kept).
  template <bool kKeep>
  void mark_text_end(ListField* field) const;
  // A quoted field from its opening quote: the text to the closing quote (CR and
  // LF included, NULs dropped), kept without the quotes, then what ends the field
  // after it; kUnclosedQuote when the file ends first.
  template <bool kKeep>
  FieldEnd scan_quoted(ListField* field);
  // An unquoted field's text, not yet trimmed, to the comma, CR or end of the
  // file that ends it (NULs dropped, and an LF dropped with a CR directly after it).
  template <bool kKeep>
  FieldEnd scan_unquoted(ListField* field);
  // One field by the whole rules: the simple case first, else the quoted or the
  // unquoted form byte by byte. False when only blanks are left.
  template <bool kKeep>
  bool scan_field(ListField* field);
  // The common case in one pass over the buffer: a field that lies wholly in it,
  // holds no NUL, Ctrl-Z or line end inside, and ends with a comma or CR LF.
  // Changes nothing and gives false for every other field.
  template <bool kKeep>
  bool scan_simple_field(ListField* field);
  // The records of find_record from pos_ while they lie wholly in the buffer,
  // by the field rules applied to the buffer's bytes directly; stops before the
  // first record it cannot judge there, or after the record whose first field
  // is `first`, and gives that record's line (0 when none).
  std::size_t find_common_records(std::string_view first, std::size_t n);
  // A record at `pos` of `n` quoted fields on one line, blanks before them and
  // around their commas, ended by CR LF or a lone CR, that lies within 64 bytes
  // of its first quote: gives its length in bytes, with `equal`
  // telling whether its first field's text is `first`; 0 for any other record.
  [[gnu::always_inline]] std::size_t quoted_line_record(std::size_t pos, std::string_view first,
                                                        std::size_t n, bool& equal) const;
  // A record at `pos`, an LF, of a list of quoted fields whose lines end with
  // a bare LF: the LF after a closing quote is no line end but begins the next
  // field, which so is unquoted. Takes the LF and an unquoted first field of
  // the form "…" (its quotes part of its text, no comma inside), its comma,
  // then n - 1 quoted fields as quoted_line_record does, the last followed by
  // blanks and the LF that begins the next record, all within 64 bytes of
  // `pos`: gives its length up to that LF, with `equal` telling
  // whether its first field's text is `first`; 0 for any other record.
  [[gnu::always_inline]] std::size_t run_on_record(std::size_t pos, std::string_view first,
                                                   std::size_t n, bool& equal) const;

  File file_;
  SignalCheck signals_;
  StopFinder scanner_;
  std::size_t pos_ = 0;
  std::uint64_t offset_ = 0;  // file offset of the byte after the buffer
  bool physical_end_ = false;
  bool ended_ = false;  // a Ctrl-Z was reached: the file ends there for good
  std::size_t line_ = 1;
  bool after_cr_ = false;  // the last byte taken (NULs aside) was a CR
  // The field being read byte by byte: whether it is trimmed (unquoted), its
  // length so far after the leading blanks, and that length to its last
  // character that is not a trailing blank.
  bool trimmed_ = false;
  std::size_t length_ = 0;
  std::size_t content_end_ = 0;
};

// The door's reader: the stop scanner, with the whole steps.
using ListFieldReader = BasicListFieldReader<StopScanner, true>;
extern template class BasicListFieldReader<StopScanner, true>;

}  // namespace tolvane
