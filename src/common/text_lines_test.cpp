// The line reader over real files: line ends, NULs, the end-of-file mark, the
// 64 KiB buffer boundary, and the store of numbered lines.
#include "common/text_lines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/fatal_error.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using namespace std::string_literals;
using test_support::TempDir;

std::vector<std::string> all_lines(ByteReader& reader) {
  std::vector<std::string> lines;
  while (!reader.at_end()) {
    lines.push_back(read_text_line(reader));
  }
  return lines;
}

TEST(ReadTextLine, LineEndsNulsAndTheEndMark) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string content;
    Lines lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n\r\n", {"", ""}},
      {"a\nb\r\n", {"a\nb"}},          // a bare LF stays in the line
      {"a\n\rb\r\n", {"a\n\rb"}},      // and so does a CR right after it
      {"a\n\r\rb\r", {"a\n\r", "b"}},  // the next CR ends the line again
      {"\n\r\n", {"\n\r\n"}},
      {"a\0b\0\r\n"s, {"ab"}},
      {"\0\0\r\n"s, {""}},
      {"\0"s, {}},  // NULs alone are no line
      {"a\r\n\0\0"s, {"a"}},
      {"a\r\n\0\x1a"
       "b"s,
       {"a"}},
      {"a\r\0\nb\r\0\0\n"s, {"a", "b"}},  // NULs go before the line end is decided
      {"\r\0\n212-555-0123\r\n"s, {"", "212-555-0123"}},
      {"a\r\0\r\nb"s, {"a", "", "b"}},
      {"a\n\0\rb\r\n"s, {"a\n\rb"}},  // the CR still follows the kept LF
      {"a\r\0"s, {"a"}},
      {"a\r\nb\x1a"
       "c\r\nd\r\n",
       {"a", "b"}},  // Ctrl-Z in the middle ends the file
      {"a\r\n\x1a", {"a"}},
      {"\x1a", {}},
      {"", {}},
      {"a\r\nlast", {"a", "last"}},  // a last line without CR is a line
      {"\x81\xe1\xff\r\n", {"\x81\xe1\xff"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ByteReader reader(open_for_reading(dir.write("t.txt", c.content)));
    EXPECT_EQ(all_lines(reader), c.lines) << testing::PrintToString(c.content);
  }
}

TEST(ReadTextLine, ReadingAtTheEndIsInputPastEndOfFile) {
  TempDir dir;
  for (const std::string content : {"a\r\n",
                                    "a\r\n\x1a"
                                    "more\r\n",
                                    ""}) {
    const std::string path = dir.write("t.txt", content);
    ByteReader reader(open_for_reading(path));
    all_lines(reader);
    try {
      read_text_line(reader);
      ADD_FAILURE() << "no error after " << testing::PrintToString(content);
    } catch (const FatalError& e) {
      EXPECT_EQ(e.console_line(), "Tolvane: Input past end of file: " + path);
    }
  }
}

TEST(ReadTextLine, LinesAcrossTheBufferBoundaryAndLongerThanIt) {
  TempDir dir;
  // The CR is the last byte of the first 64 KiB, its LF the first of the next;
  // the second line is longer than the buffer.
  const std::string first(64 * 1024 - 1, 'x');
  const std::string longest(200'000, 'y');
  ByteReader reader(open_for_reading(dir.write("t.txt", first + "\r\n" + longest + "\r\n\0z"s)));
  EXPECT_EQ(all_lines(reader), (std::vector<std::string>{first.substr(0, kMaxTextLength),
                                                         longest.substr(0, kMaxTextLength), "z"}));
  // A CR, the NULs after it and its LF on both sides of a refill.
  ByteReader split(open_for_reading(dir.write("t.txt", first + "\r\0\0\nz"s)));
  EXPECT_EQ(all_lines(split), (std::vector<std::string>{first.substr(0, kMaxTextLength), "z"}));
  EXPECT_EQ(split.line(), 2u);
}

// A line longer than the limit keeps its first part; the rest is read by the
// same rules (NULs dropped, an LF and a CR right after it kept in the line) and
// dropped, so the next line begins where it would.
TEST(ReadTextLine, LinesLongerThanTheLimitKeepTheirFirstPart) {
  const std::string limit(kMaxTextLength, 'a');
  const std::string over(kMaxTextLength + 1, 'a');
  const struct {
    std::string content;
    std::string first;
    bool cut;
  } cases[] = {
      {limit + "\r\nnext", limit, false},
      {over + "\r\nnext", limit, true},
      {limit + std::string(10'000, '\0') + "\r\nnext", limit, false},  // NULs do not count
      {limit + "b\n\rc" + std::string(100'000, 'd') + "\r\nnext", limit, true},
      {std::string(kMaxTextLength - 1, 'a') + "\n\r\rnext",
       std::string(kMaxTextLength - 1, 'a') + "\n", true},
      {over + "\x1a" + "after the mark", limit, true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ByteReader reader(open_for_reading(dir.write("t.txt", c.content)));
    bool cut = !c.cut;
    EXPECT_EQ(read_text_line(reader, &cut), c.first) << c.content.size();
    EXPECT_EQ(cut, c.cut) << c.content.size();
    if (c.content.ends_with("next")) {
      EXPECT_EQ(read_text_line(reader), "next");
    }
    EXPECT_TRUE(reader.at_end());
  }
}

TEST(ByteReader, CountsLinesForDiagnostics) {
  TempDir dir;
  ByteReader reader(open_for_reading(dir.write("t.txt", "a\r\0\nb\rc\nd\r\ne"s)));
  EXPECT_EQ(reader.line(), 1u);
  read_text_line(reader);  // a, CR NUL LF
  EXPECT_EQ(reader.line(), 2u);
  read_text_line(reader);  // b, lone CR
  EXPECT_EQ(reader.line(), 3u);
  read_text_line(reader);  // c LF d, then CR LF
  EXPECT_EQ(reader.line(), 5u);
  EXPECT_EQ(read_text_line(reader), "e");
}

std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(TextLineStore, LoadOverwritesOnlyItsLinesAndClosesTheFile) {
  TempDir dir;
  TextLineStore store;
  EXPECT_EQ(store.line(1), "");
  EXPECT_EQ(store.line(50), "");
  store.set(3, "old three");
  store.set(4, "old four");

  const std::size_t before = open_descriptors();
  {
    ByteReader reader(open_for_reading(dir.write("welcome", "one\r\ntwo\r\nthree\r\n\x1a")));
    EXPECT_EQ(store.load(reader), 3u);
    EXPECT_EQ(open_descriptors(), before);
  }
  EXPECT_EQ(store.line(1), "one");
  EXPECT_EQ(store.line(3), "three");
  EXPECT_EQ(store.line(4), "old four");
}

TEST(TextLineStore, KeepsFiftyPositionsAndReadsOn) {
  TempDir dir;
  std::string content;
  for (int i = 1; i <= 75; ++i) {
    content += "line " + std::to_string(i) + "\r\n";
  }
  const std::string path = dir.write("welcome", content);
  {
    ByteReader reader(open_for_reading(path));
    TextLineStore store;
    EXPECT_EQ(store.load(reader), 75u);
    EXPECT_EQ(store.line(50), "line 50");
    EXPECT_EQ(store.line(51), "");
    EXPECT_EQ(store.line(75), "");
    EXPECT_THROW(store.set(51, "no place"), std::out_of_range);
  }
  // load_positions stops after position 50, the rest still to be read.
  ByteReader reader(open_for_reading(path));
  TextLineStore store;
  EXPECT_EQ(store.load_positions(reader), 50u);
  EXPECT_EQ(store.line(50), "line 50");
  EXPECT_EQ(read_text_line(reader), "line 51");
}

}  // namespace
}  // namespace tolvane
