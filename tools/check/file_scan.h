// Reading a file's bytes for the checks without keeping them: what only the raw
// bytes tell (bare LF line ends, a Ctrl-Z with text after it, UTF-8), and the
// lines of a text file as the door reads them, each kept only up to a bound.
//
// Memory stays bounded whatever the file's size or the length of its lines: a
// 1 GB line costs as much as an 80-byte one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/files.h"
#include "common/signal_check.h"
#include "common/text_lines.h"

namespace tolvane::check {

// A text written in UTF-16 or UTF-32, which the door reads as 8-bit text with
// NULs (dropped) between its characters: told by a byte-order mark, or by a NUL
// at every second byte of the whole first line (a line padded with NULs at its
// end is not one). `encoding` is the name iconv knows it by ("UTF-16", or with
// its byte order, "UTF-16LE", where no mark tells it), `mark` the mark's bytes
// as shown ("FF FE"; empty without one).
struct WideText {
  std::string encoding;
  std::string mark;
};
std::optional<WideText> wide_text(const File& file);

// What only the bytes tell. Lines are counted as the readers count them (CR LF,
// a lone CR and a lone LF each end one); NULs are dropped, as the readers drop
// them.
struct RawScan {
  std::uint64_t size = 0;
  std::size_t bare_lf = 0;
  std::size_t first_bare_lf_line = 0;
  std::optional<std::uint64_t> mark_offset;  // the first Ctrl-Z
  std::size_t mark_line = 0;
  std::uint64_t text_after_mark = 0;  // bytes after the first mark other than CR, LF, NUL, Ctrl-Z
  // The text before the first mark, as UTF-8: whether it is valid throughout,
  // and where its first character of three or more bytes is (line 0: none).
  bool utf8_valid = true;
  std::size_t first_long_utf8_line = 0;
  // Line ends CR CR LF, as a file whose CR LF ends were converted once more
  // has them: the readers see an empty line after each.
  std::size_t cr_cr_lf = 0;
  std::size_t first_cr_cr_lf_line = 0;  // the line the first of them ends
  // The file begins with the UTF-8 byte-order mark EF BB BF.
  bool byte_order_mark = false;
  // The file is written in UTF-16 or UTF-32.
  std::optional<WideText> wide;
};

// Looks for a pending terminating signal between chunks, as the door's readers do.
RawScan scan_raw(const File& file, SignalCheck signals);

// Whether the text is UTF-8 throughout and holds a character of three or more
// bytes, which code page 437 text does not do by chance.
bool written_in_utf8(const RawScan& scan);

// One line of a text file, read by the door's line rule (take_text_line), of
// which only the first `keep` bytes are kept.
struct BoundedLine {
  std::string head;
  std::uint64_t length = 0;               // the whole line's length
  std::size_t line = 0;                   // the line it began on
  std::optional<std::uint64_t> first_lf;  // where the first LF it holds lies
  std::uint64_t lfs = 0;                  // how many LFs it holds
  bool whole() const { return head.size() == length; }
};

// Reads the next line; only when !reader.at_end().
BoundedLine read_bounded_line(ByteReader& reader, std::size_t keep);

}  // namespace tolvane::check
