// The reference the door's comma-list field reader is held against: the same
// reader over a stop finder that looks at one byte after another, without the
// whole-field and whole-record steps, so that every field goes by the field
// rules one stop at a time. A fault in the stop scanner's bitmaps, in a
// whole step or in how the rules meet them shows as a difference from it (the
// differential fuzz target and the reader's tests).
#pragma once

#include <cstddef>
#include <vector>

#include "verify/list_field_reader.h"

namespace tolvane {
namespace test_support {

// Finds the stops of the field rules a byte at a time, from their definition.
class PlainStopFinder {
 public:
  explicit PlainStopFinder(std::size_t capacity) : capacity_(capacity), data_(capacity + 1, 0) {}

  std::size_t capacity() const { return capacity_; }
  char* data() { return data_.data(); }
  const char* data() const { return data_.data(); }
  std::size_t size() const { return size_; }
  // The bytes at data() are the content; a NUL follows them.
  void filled(std::size_t size) {
    size_ = size;
    data_[size] = 0;
  }
  // Inside quotes a field stops at a quote, CR, LF, NUL or Ctrl-Z.
  std::size_t find_quoted_stop(std::size_t pos) const { return find(pos, '"'); }
  // An unquoted field stops at a comma, CR, LF, NUL or Ctrl-Z.
  std::size_t find_unquoted_stop(std::size_t pos) const { return find(pos, ','); }

 private:
  std::size_t find(std::size_t pos, char own_stop) const {
    for (; pos < size_; ++pos) {
      const char c = data_[pos];
      if (c == own_stop || c == '\r' || c == '\n' || c == '\0' || c == '\x1a')
        return pos;
    }
    return size_;
  }

  std::size_t capacity_;
  std::vector<char> data_;
  std::size_t size_ = 0;
};

using ReferenceListReader = BasicListFieldReader<PlainStopFinder, false>;

}  // namespace test_support

extern template class BasicListFieldReader<test_support::PlainStopFinder, false>;

}  // namespace tolvane
