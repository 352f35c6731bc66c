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

// The bytes a line's plain run stops at: the line ends, NUL and the end mark.
bool ends_plain_run(char c) {
  return c == '\r' || c == '\n' || c == '\0' || c == static_cast<char>(kEndOfFileMark);
}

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

std::string_view ByteReader::take_plain_run() {
  if (!fill()) {
    return {};
  }
  const char* const begin = buffer_.data() + pos_;
  const char* const end = buffer_.data() + len_;
  const char* p = begin;
  while (p != end && !ends_plain_run(*p)) {
    ++p;
  }
  if (p != begin) {
    pos_ += static_cast<std::size_t>(p - begin);
    last_ = static_cast<unsigned char>(p[-1]);
  }
  return std::string_view(begin, static_cast<std::size_t>(p - begin));
}

std::string read_text_line(ByteReader& reader, bool* cut) {
  if (reader.at_end()) {
    fail(error_text::kInputPastEnd, reader.path());
  }
  std::string line;
  bool dropped = false;
  // Characters past the limit are read by the same rules and dropped, so that
  // the line ends where it would end whole.
  const auto keep = [&](std::string_view piece) {
    const std::size_t room = kMaxTextLength - line.size();
    if (piece.size() > room) {
      dropped = true;
      piece = piece.substr(0, room);
    }
    line.append(piece);
  };
  take_text_line(reader, keep);
  if (cut != nullptr) {
    *cut = dropped;
  }
  return line;
}

TextLineStore::TextLineStore() : lines_(kPositions) {}

const std::string& TextLineStore::line(std::size_t n) const {
  static const std::string empty;
  return n >= 1 && n <= lines_.size() ? lines_[n - 1] : empty;
}

void TextLineStore::set(std::size_t n, std::string text) {
  if (n == 0 || n > kPositions) {
    throw std::out_of_range("TextLineStore positions are 1 to 50");
  }
  lines_[n - 1] = std::move(text);
}

std::size_t TextLineStore::load_positions(ByteReader& reader) {
  std::size_t count = 0;
  while (count < kPositions && !reader.at_end()) {
    set(count + 1, read_text_line(reader));
    ++count;
  }
  return count;
}

std::size_t TextLineStore::load(ByteReader& reader) {
  std::size_t count = load_positions(reader);
  while (!reader.at_end()) {
    (void)read_text_line(reader);
    ++count;
  }
  reader.close();
  return count;
}

}  // namespace tolvane
