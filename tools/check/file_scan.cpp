// The raw scan of a file and the bounded line reader.
#include "file_scan.h"

#include <string_view>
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
  scan.wide = wide_text(file);
  std::size_t line = 1;
  bool after_cr = false;
  bool after_cr_cr = false;
  Utf8Check utf8;
  // One buffer for the whole scan: a file of many gigabytes is read through it
  // without an allocation a chunk.
  std::vector<char> chunk(kScanChunk);
  for (std::uint64_t offset = 0; offset < scan.size; offset += kScanChunk) {
    signals.look();
    const std::size_t got = read_at(file, offset, chunk.data(), chunk.size());
    if (got == 0)
      break;
    if (offset == 0)
      scan.byte_order_mark = got >= 3 && std::string_view(chunk.data(), 3) == "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (offset == 0 && i < 3 && scan.byte_order_mark)
        continue;  // the mark is no character of the text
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
      if (c == '\n' && after_cr_cr && scan.cr_cr_lf++ == 0)
        scan.first_cr_cr_lf_line = line - 2;
      if (c == '\n' && !after_cr) {
        if (scan.bare_lf++ == 0)
          scan.first_bare_lf_line = line;
      }
      if (c == '\r' || (c == '\n' && !after_cr))
        ++line;
      after_cr_cr = after_cr && c == '\r';
      after_cr = c == '\r';
    }
  }
  scan.utf8_valid = utf8.valid();
  return scan;
}

bool written_in_utf8(const RawScan& scan) {
  return scan.utf8_valid && scan.first_long_utf8_line > 0;
}

std::optional<WideText> wide_text(const File& file) {
  const std::string head = read_at(file, 0, 4096);
  const auto begins = [&](std::string_view mark) { return head.rfind(mark, 0) == 0; };
  using namespace std::string_view_literals;
  if (begins("\xFF\xFE\0\0"sv))
    return WideText{"UTF-32", "FF FE 00 00"};
  if (begins("\0\0\xFE\xFF"sv))
    return WideText{"UTF-32", "00 00 FE FF"};
  if (begins("\xFF\xFE"sv))
    return WideText{"UTF-16", "FF FE"};
  if (begins("\xFE\xFF"sv))
    return WideText{"UTF-16", "FE FF"};
  // The first line: up to its CR, which a wide text has beside a NUL.
  std::size_t end = head.find('\r');
  if (end == std::string::npos)
    end = head.size();
  if (end < 4)
    return std::nullopt;
  // A CR of UTF-16LE text is followed by its NUL; of UTF-16BE preceded by one.
  for (const int nul_at : {1, 0}) {
    bool every_second = true;
    bool text = false;
    for (std::size_t i = 0; i < end && every_second; ++i) {
      if (i % 2 == static_cast<std::size_t>(nul_at)) {
        every_second = head[i] == '\0';
      } else {
        text = text || head[i] != '\0';
      }
    }
    if (every_second && text)
      return WideText{nul_at == 1 ? "UTF-16LE" : "UTF-16BE", ""};
  }
  return std::nullopt;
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
