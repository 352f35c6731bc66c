// The raw scan of a file and the bounded line reader.
#include "file_scan.h"

#include <vector>

namespace tolvane::check {

namespace {

constexpr std::size_t kScanChunk = 64 * 1024;

// A UTF-8 decoder that is fed one byte at a time: strict (no overlong forms, no
// surrogates, nothing above U+10FFFF), so that text in another character set is
// found out by its first byte that does not fit.
class Utf8Check {
 public:
  // Gives whether the byte completed a character of three or more bytes.
  bool feed(unsigned char c) {
    if (!valid_)
      return false;
    if (needed_ == 0) {
      if (c < 0x80)
        return false;
      if (c >= 0xC2 && c <= 0xDF) {
        start(1, 0x80, 0xBF);
      } else if (c == 0xE0) {
        start(2, 0xA0, 0xBF);
      } else if (c == 0xED) {
        start(2, 0x80, 0x9F);
      } else if (c >= 0xE1 && c <= 0xEF) {
        start(2, 0x80, 0xBF);
      } else if (c == 0xF0) {
        start(3, 0x90, 0xBF);
      } else if (c >= 0xF1 && c <= 0xF3) {
        start(3, 0x80, 0xBF);
      } else if (c == 0xF4) {
        start(3, 0x80, 0x8F);
      } else {
        valid_ = false;
      }
      return false;
    }
    if (c < low_ || c > high_) {
      valid_ = false;
      return false;
    }
    low_ = 0x80;
    high_ = 0xBF;
    return --needed_ == 0 && length_ >= 3;
  }
  // At the end of the text: a character left unfinished makes it invalid.
  bool valid() const { return valid_ && needed_ == 0; }

 private:
  void start(int more, unsigned char low, unsigned char high) {
    needed_ = more;
    length_ = more + 1;
    low_ = low;
    high_ = high;
  }
  bool valid_ = true;
  int needed_ = 0;
  int length_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
};

}  // namespace

RawScan scan_raw(const File& file, SignalCheck signals) {
  RawScan scan;
  scan.size = file.size();
  std::size_t line = 1;
  bool after_cr = false;
  Utf8Check utf8;
  // One buffer for the whole scan: a file of many gigabytes is read through it
  // without an allocation a chunk.
  std::vector<char> chunk(kScanChunk);
  for (std::uint64_t offset = 0; offset < scan.size; offset += kScanChunk) {
    signals.look();
    const std::size_t got = read_at(file, offset, chunk.data(), chunk.size());
    if (got == 0)
      break;
    for (std::size_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (scan.mark_offset) {
        if (c != '\r' && c != '\n' && c != '\0' && c != kEndOfFileMark)
          ++scan.text_after_mark;
        continue;
      }
      if (c == '\0')
        continue;
      if (c == kEndOfFileMark) {
        scan.mark_offset = offset + i;
        scan.mark_line = line;
        continue;
      }
      if (utf8.feed(static_cast<unsigned char>(c)) && scan.first_long_utf8_line == 0)
        scan.first_long_utf8_line = line;
      if (c == '\n' && !after_cr) {
        if (scan.bare_lf++ == 0)
          scan.first_bare_lf_line = line;
      }
      if (c == '\r' || (c == '\n' && !after_cr))
        ++line;
      after_cr = c == '\r';
    }
  }
  scan.utf8_valid = utf8.valid();
  return scan;
}

bool written_in_utf8(const RawScan& scan) {
  return scan.utf8_valid && scan.first_long_utf8_line > 0;
}

BoundedLine read_bounded_line(ByteReader& reader, std::size_t keep) {
  // The door's own line rule; only what is kept of the line differs.
  BoundedLine out;
  out.line = reader.line();
  take_text_line(reader, [&](std::string_view piece) {
    for (std::size_t lf = piece.find('\n'); lf != std::string_view::npos;
         lf = piece.find('\n', lf + 1)) {
      if (!out.first_lf)
        out.first_lf = out.length + lf;
      ++out.lfs;
    }
    if (out.head.size() < keep)
      out.head.append(piece.substr(0, keep - out.head.size()));
    out.length += piece.size();
  });
  return out;
}

}  // namespace tolvane::check
