// Fuzz target of the shared line reader: arbitrary bytes as a text file, read
// line by line with read_text_line and loaded into a TextLineStore, both
// compared with a plain byte-at-a-time reading of the same rules (a line longer
// than kMaxTextLength keeps its first kMaxTextLength characters; the store keeps
// the first 50 lines).
//
// The first input byte, when its top two bits are set, places the rest of the
// input near the end of the reader's 64 KiB buffer (after a long first line of
// 'x'), so that CR LF pairs, NULs and Ctrl-Z marks fall on both sides of a
// refill. Nothing may crash, a line read at the end must be "Input past end of
// file", and no other error may come from a file that exists.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/fatal_error.h"
#include "common/files.h"
#include "common/text_lines.h"
#include "support/fuzz_support.h"

namespace tolvane::fuzz {
namespace {

using test_support::fault;
using test_support::InputCursor;
using test_support::ScratchDir;
using test_support::shown;

constexpr std::size_t kReaderBuffer = 64 * 1024;

// The lines of a file by the rules: a line ends at a CR, which takes an LF right
// after it; an LF stays in the line, and so does a CR right after a kept LF;
// NULs are dropped; Ctrl-Z or the physical end ends the file. Each line with
// whether it is longer than the limit.
std::vector<std::pair<std::string, bool>> expected_lines(const std::string& data) {
  const std::size_t end = std::min(data.find('\x1a'), data.size());
  std::vector<std::pair<std::string, bool>> lines;
  std::size_t pos = 0;
  while (pos < end) {
    std::string line;
    bool after_kept_lf = false;
    while (pos < end) {
      const char c = data[pos++];
      if (c == '\0') {
        continue;
      }
      if (c == '\r' && !after_kept_lf) {
        if (pos < end && data[pos] == '\n') {
          ++pos;
        }
        break;
      }
      line.push_back(c);
      after_kept_lf = c == '\n';
    }
    const bool cut = line.size() > kMaxTextLength;
    if (cut) {
      line.resize(kMaxTextLength);
    }
    lines.emplace_back(std::move(line), cut);
  }
  return lines;
}

void run(const std::uint8_t* bytes, std::size_t size) {
  InputCursor input(bytes, size);
  const std::uint8_t place = input.byte();
  std::string data;
  if ((place & 0xc0) == 0xc0) {
    data.assign(kReaderBuffer - (place & 0x3f) - 1, 'x');
  }
  data += input.rest();
  const std::string path = ScratchDir::get().write("text", data);
  const std::vector<std::pair<std::string, bool>> expected = expected_lines(data);

  std::vector<std::pair<std::string, bool>> lines;
  {
    ByteReader reader(open_for_reading(path));
    while (!reader.at_end()) {
      FUZZ_CHECK(lines.size() < expected.size(), "more lines than the file holds");
      bool cut = false;
      std::string line = read_text_line(reader, &cut);
      lines.emplace_back(std::move(line), cut);
    }
    try {
      (void)read_text_line(reader);
      fault("a line was read past the end of the file");
    } catch (const FatalError& e) {
      FUZZ_CHECK(e.text() == error_text::kInputPastEnd, "wrong error at the end: " + e.text());
    }
  }
  FUZZ_CHECK(lines.size() == expected.size(), "line count " + std::to_string(lines.size()) +
                                                  ", expected " + std::to_string(expected.size()));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i] == expected[i], "line " + std::to_string(i + 1) + " read as \"" +
                                            shown(lines[i].first) + "\", expected \"" +
                                            shown(expected[i].first) + "\"");
  }

  ByteReader again(open_for_reading(path));
  TextLineStore store;
  const std::size_t count = store.load(again);
  FUZZ_CHECK(count == expected.size(), "the store loaded another number of lines");
  for (std::size_t n = 1; n <= std::min(count, TextLineStore::kPositions); ++n) {
    FUZZ_CHECK(store.line(n) == expected[n - 1].first,
               "store position " + std::to_string(n) + " differs");
  }
  for (std::size_t n = count + 1; n <= TextLineStore::kPositions; ++n) {
    FUZZ_CHECK(store.line(n).empty(), "a position past the file's lines is not empty");
  }
  FUZZ_CHECK(store.line(TextLineStore::kPositions + 1).empty(), "a position past 50 is kept");
}

}  // namespace
}  // namespace tolvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::fuzz::run(data, size);
  return 0;
}
