// Reading the door's plain text files: a buffered byte reader, the shared line
// reader, and the store of numbered text lines.
//
// The door's files are 8-bit text with CR LF line ends; code 26 (Ctrl-Z) or the
// physical end ends a file. Files are read as streams through `ByteReader`, so
// memory grows with the longest line or field, never with the file.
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

// A forward-only buffered reader over an open file. With a SignalCheck it looks
// for a pending terminating signal at each refill of its buffer.
class ByteReader {
 public:
  explicit ByteReader(File file, SignalCheck signals = {});
  // The next byte without taking it; -1 at the physical end.
  int peek();
  // Takes the next byte; -1 at the physical end.
  int get();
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

// Reads one line: every character up to a CR; an LF right after that CR is taken
// with it. An LF anywhere else stays in the line, and so does a CR directly after
// such an LF. NULs are dropped. A last line without a CR is still a line.
// At the end of the file (see ByteReader::at_end) it throws "Input past end of
// file" naming the file; readers test at_end first.
std::string read_text_line(ByteReader& reader);

// Numbered text positions, 1 to 50 at start, all empty. A load overwrites only as
// many positions as its file has lines. Positions past 50 are kept too: the
// store grows, so a long welcome file is shown whole and nothing is lost.
class TextLineStore {
 public:
  static constexpr std::size_t kPositions = 50;
  TextLineStore();
  // The text at position n (1-based); empty for a position never loaded.
  const std::string& line(std::size_t n) const;
  void set(std::size_t n, std::string text);
  // Reads every line of the file into positions 1, 2, ...; closes the file and
  // gives the number of lines read.
  std::size_t load(ByteReader& reader);

 private:
  std::vector<std::string> lines_;
};

}  // namespace tolvane
