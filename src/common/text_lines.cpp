// The buffered byte reader, the line reader shared by every text file of the
// door, and the store of numbered text lines.
#include "common/text_lines.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/fatal_error.h"

namespace tolvane {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

ByteReader::ByteReader(File file, SignalCheck signals)
    : file_(std::move(file)), signals_(signals), buffer_(kBufferSize) {}

bool ByteReader::fill() {
  if (pos_ < len_) {
    return true;
  }
  if (eof_ || !file_.is_open()) {
    return false;
  }
  signals_.look();
  for (;;) {
    const ssize_t n = ::read(file_.fd(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail_file(errno, file_.path(), false);
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    eof_ = n == 0;
    return !eof_;
  }
}

int ByteReader::peek() {
  return fill() ? static_cast<unsigned char>(buffer_[pos_]) : -1;
}

int ByteReader::get() {
  if (!fill()) {
    return -1;
  }
  const int c = static_cast<unsigned char>(buffer_[pos_++]);
  if (c == '\r' || (c == '\n' && last_ != '\r')) {
    ++line_;
  }
  last_ = c;
  return c;
}

bool ByteReader::at_end() {
  const int c = peek();
  return c < 0 || c == kEndOfFileMark;
}

std::string read_text_line(ByteReader& reader) {
  if (reader.at_end()) {
    fail(error_text::kInputPastEnd, reader.path());
  }
  std::string line;
  bool after_kept_lf = false;  // the last character kept was an LF
  for (;;) {
    const int c = reader.peek();
    if (c < 0 || c == kEndOfFileMark) {
      return line;  // the mark stays: the file is at its end
    }
    reader.get();
    if (c == 0) {
      continue;
    }
    if (c == '\r' && !after_kept_lf) {
      if (reader.peek() == '\n') {
        reader.get();
      }
      return line;
    }
    line += static_cast<char>(c);
    after_kept_lf = c == '\n';
  }
}

TextLineStore::TextLineStore() : lines_(kPositions) {}

const std::string& TextLineStore::line(std::size_t n) const {
  static const std::string empty;
  return n >= 1 && n <= lines_.size() ? lines_[n - 1] : empty;
}

void TextLineStore::set(std::size_t n, std::string text) {
  if (n == 0) {
    throw std::out_of_range("TextLineStore positions count from 1");
  }
  if (n > lines_.size()) {
    lines_.resize(n);
  }
  lines_[n - 1] = std::move(text);
}

std::size_t TextLineStore::load(ByteReader& reader) {
  std::size_t count = 0;
  while (!reader.at_end()) {
    set(count + 1, read_text_line(reader));
    ++count;
  }
  reader.close();
  return count;
}

}  // namespace tolvane
