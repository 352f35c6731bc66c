// The comma lists' field reader as it was before the stop-byte scanner: the
// field rules over a buffered stream, each run found by a byte-by-byte table
// loop. Kept for the tests alone, as the reference the fast reader must agree
// with on every input (the differential fuzz target and the reader's tests).
// It shares the field and record types of the real reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "common/signal_check.h"
#include "verify/list_field_reader.h"

namespace tolvane::test_support {

class ReferenceListFieldReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // Reads the file from its start through a buffer of `buffer_size` bytes.
  explicit ReferenceListFieldReader(File file, std::size_t buffer_size = kBufferSize);
  // As above, looking at `signals` at each refill of the buffer.
  ReferenceListFieldReader(File file, SignalCheck signals);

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
  // Makes a byte available at pos_ unless the file has ended; NULs are left for
  // the callers' loops to drop. False at the physical end or a Ctrl-Z.
  bool ensure();
  bool fill();
  // The file offset of the byte at pos_.
  std::uint64_t position() const { return offset_ - buffer_.size() + pos_; }
  // The next byte that is not a NUL, without taking it; -1 at the end.
  int peek_byte();
  void take_byte(char c);
  // The next byte after any blanks, which are taken; -1 at the end.
  int skip_blanks();
  // Takes the run of bytes up to the next of `stops` in the buffer in one piece,
  // appending it to the field's text when kept. Gives the stop, or nullptr when
  // the run reached the end of the buffer. Only after ensure() has said there is
  // a byte.
  template <bool kKeep>
  const char* take_run(const std::array<bool, 256>& stops, ListField* field);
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

  File file_;
  SignalCheck signals_;
  std::size_t buffer_size_;
  std::string buffer_;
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

}  // namespace tolvane::test_support
