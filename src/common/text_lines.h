// Reading the door's plain text files: a buffered byte reader, the shared line
// reader, and the store of numbered text lines.
//
// The door's files are 8-bit text with CR LF line ends; code 26 (Ctrl-Z) or the
// physical end ends a file. Files are read as streams through `ByteReader`, and
// no line or field is kept longer than kMaxTextLength, so memory stays bounded
// whatever the size of a file, and reading time grows with it linearly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/signal_check.h"

namespace tolvane {

inline constexpr int kEndOfFileMark = 26;

// The most characters of a line or a comma-list field the door keeps: far
// beyond any screen line, pattern, path or dial command. What a longer one
// means depends on the file: the reader of each says.
inline constexpr std::size_t kMaxTextLength = 4096;

// A forward-only buffered reader over an open file. With a SignalCheck it looks
// for a pending terminating signal at each refill of its buffer.
class ByteReader {
 public:
  explicit ByteReader(File file, SignalCheck signals = {});
  // The next byte without taking it; -1 at the physical end.
  int peek();
  // Takes the next byte; -1 at the physical end.
  int get();
  // Takes the bytes from the next one up to the first CR, LF, NUL or code 26 in
  // the buffer (or its end); empty when the next byte is one of those or the
  // file is at its physical end. The line reader's way through long lines.
  std::string_view take_plain_run();
  // No byte left, or the next one is code 26.
  bool at_end();
  const std::string& path() const { return file_.path(); }
  // The 1-based line the next byte lies on (counting CR LF, lone CR and lone LF
  // ends), for diagnostics.
  std::size_t line() const { return line_; }
  void close() { file_.close(); }

 private:
  bool fill();
  File file_;
  SignalCheck signals_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  std::size_t line_ = 1;
  int last_ = -1;
};

// The door's line rule, the one both the door and its checker read lines by:
// takes one line from the reader and hands its characters to `take` in order,
// as pieces (std::string_view). A line is every character up to a CR; an LF
// right after that CR is taken with it. An LF anywhere else stays in the line,
// and so does a CR directly after such an LF. NULs are dropped. Code 26 and the
// physical end end the line too, and stay unread. A last line without a CR is
// still a line.
template <typename Take>
void take_text_line(ByteReader& reader, Take&& take) {
  bool after_lf = false;  // the last character of the line was an LF
  for (;;) {
    const std::string_view run = reader.take_plain_run();
    if (!run.empty()) {
      take(run);
      after_lf = false;
      continue;
    }
    const int c = reader.peek();
    if (c < 0 || c == kEndOfFileMark) {
      return;  // the mark stays: the file is at its end
    }
    reader.get();
    if (c == 0) {
      continue;
    }
    if (c == '\r' && !after_lf) {
      if (reader.peek() == '\n') {
        reader.get();
      }
      return;
    }
    const char ch = static_cast<char>(c);
    take(std::string_view(&ch, 1));
    after_lf = c == '\n';
  }
}

// Reads one line by the rule of take_text_line.
// A line of more than kMaxTextLength characters keeps its first kMaxTextLength;
// the rest is read to the line's end and dropped, and `cut`, when given, tells.
// At the end of the file (see ByteReader::at_end) it throws "Input past end of
// file" naming the file; readers test at_end first.
std::string read_text_line(ByteReader& reader, bool* cut = nullptr);

// The numbered text positions 1 to 50, all empty at start. A load overwrites
// only as many positions as its file has lines; a file's lines past 50 have no
// position (a welcome text shows them as it reads them).
class TextLineStore {
 public:
  static constexpr std::size_t kPositions = 50;
  TextLineStore();
  // The text at position n (1-based); empty for a position never loaded and for
  // every n past kPositions.
  const std::string& line(std::size_t n) const;
  // n from 1 to kPositions (std::out_of_range otherwise).
  void set(std::size_t n, std::string text);
  // Reads the file's lines into positions 1, 2, ... and stops after position
  // 50, the file still open there for the lines after it; gives the number of
  // lines read.
  std::size_t load_positions(ByteReader& reader);
  // Reads every line of the file, the first 50 into positions 1 to 50, the rest
  // only read; closes the file and gives the number of lines read.
  std::size_t load(ByteReader& reader);

 private:
  std::vector<std::string> lines_;
};

}  // namespace tolvane
