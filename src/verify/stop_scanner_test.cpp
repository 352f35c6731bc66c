// Tests of the stop-byte search, over every classifier the processor runs: each
// byte value at each place of a block, and searches from every position of
// random contents, refilled shorter and longer, one set first at random places,
// against a plain byte-by-byte reading of the stop sets.
#include "verify/stop_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/scan_path_label.h"

namespace tolvane {
namespace {

bool common_stop(unsigned char c) {
  return c == '\r' || c == '\n' || c == 0 || c == 26;
}
bool quoted_stop(unsigned char c) {
  return c == '"' || common_stop(c);
}
bool unquoted_stop(unsigned char c) {
  return c == ',' || common_stop(c);
}

// Restores the path readers use after a test has picked others.
class StopScannerTest : public ::testing::Test {
 protected:
  ~StopScannerTest() override { pick_scan_path_for_testing(saved_); }
  ScanPath saved_ = current_scan_path();
};

TEST_F(StopScannerTest, EveryClassifierMarksExactlyTheStops) {
  const std::vector<ScanPath> paths = runnable_scan_paths();
  ASSERT_EQ(paths.front(), ScanPath::kScalar);
  EXPECT_EQ(current_scan_path(), paths.back());  // the best one runs unless a test picks
#if defined(__x86_64__)
  EXPECT_GE(paths.size(), 2U);  // SSE2 is part of every x86-64 processor
#endif
  for (const ScanPath path : paths) {
    SCOPED_TRACE(test_support::scan_path_label(path));
    const StopClassifiers classifiers = stop_classifiers(path);
    const auto classify = [&](const char* data, std::size_t blocks, std::uint64_t* quoted,
                              std::uint64_t* unquoted) {
      classifiers.quoted(data, blocks, quoted);
      classifiers.unquoted(data, blocks, unquoted);
    };
    // Each byte value alone in a block of 'a', at each place: also the places
    // where one 8-, 16- or 32-byte step meets the next.
    for (int value = 0; value < 256; ++value) {
      const auto c = static_cast<unsigned char>(value);
      for (std::size_t at = 0; at < StopScanner::kBlock; ++at) {
        char block[StopScanner::kBlock];
        std::memset(block, 'a', sizeof block);
        block[at] = static_cast<char>(c);
        std::uint64_t quoted = 0;
        std::uint64_t unquoted = 0;
        classify(block, 1, &quoted, &unquoted);
        const std::uint64_t bit = std::uint64_t{1} << at;
        ASSERT_EQ(quoted, quoted_stop(c) ? bit : 0) << value << " at " << at;
        ASSERT_EQ(unquoted, unquoted_stop(c) ? bit : 0) << value << " at " << at;
      }
    }
    // Runs of blocks full of stops and high bytes side by side, each block's
    // bits in its own word.
    std::mt19937 random(7);
    const std::string alphabet("\"\",,\r\n\0\x1a ab\x80\xff\x9a\xa2\xac\x8d", 18);
    for (int round = 0; round < 200; ++round) {
      constexpr std::size_t kBlocks = 5;
      char data[kBlocks * StopScanner::kBlock];
      for (char& b : data)
        b = alphabet[random() % alphabet.size()];
      std::uint64_t quoted[kBlocks];
      std::uint64_t unquoted[kBlocks];
      classify(data, kBlocks, quoted, unquoted);
      for (std::size_t i = 0; i < sizeof data; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        const std::size_t word = i / StopScanner::kBlock;
        const std::size_t bit = i % StopScanner::kBlock;
        ASSERT_EQ(quoted[word] >> bit & 1, quoted_stop(c)) << i;
        ASSERT_EQ(unquoted[word] >> bit & 1, unquoted_stop(c)) << i;
      }
    }
  }
}

// The searches from every position agree with the byte-by-byte reading, stop at
// the end of the content whatever lies after it (stale bytes of a longer fill
// before), and reach the end of a buffer of any capacity, also one where a
// search far ahead of the other ones leaves blocks unclassified between.
TEST_F(StopScannerTest, SearchesStopAtTheNextStopOrTheEndOfTheContent) {
  const std::string alphabet("\"\",,\r\n\0\x1a aaaaaaaaaaaa", 21);
  for (const ScanPath path : runnable_scan_paths()) {
    SCOPED_TRACE(test_support::scan_path_label(path));
    ASSERT_TRUE(pick_scan_path_for_testing(path));
    ASSERT_EQ(current_scan_path(), path);
    std::mt19937 random(20251224);
    for (const std::size_t capacity : {1U, 2U, 63U, 64U, 65U, 127U, 128U, 129U, 300U, 20000U}) {
      SCOPED_TRACE(capacity);
      StopScanner scanner(capacity);
      EXPECT_EQ(scanner.find_quoted_stop(0), 0U);  // empty before the first fill
      for (int round = 0; round < 60; ++round) {
        // Sparse stops in some rounds, so that searches cross whole blocks, and
        // none at all in some.
        const std::size_t sparse = round % 3 == 0 ? 40 : round % 7 == 1 ? 1000000 : 1;
        std::size_t size = random() % (capacity + 1);
        if (round % 5 == 0)
          size = capacity;  // full, with the end on a block boundary or not
        std::string content;
        for (std::size_t i = 0; i < size; ++i) {
          const char b = alphabet[random() % alphabet.size()];
          content.push_back(random() % sparse == 0 ? b : 'x');
        }
        std::memcpy(scanner.data(), content.data(), size);
        scanner.filled(size);
        ASSERT_EQ(scanner.size(), size);
        const auto expected_stop = [&](std::size_t pos, bool (*is_stop)(unsigned char)) {
          while (pos < size && !is_stop(static_cast<unsigned char>(content[pos])))
            ++pos;
          return pos;
        };
        // The bitmaps are made as searches reach them: first a few searches of
        // one set at random places, far ahead before near, then every position
        // of both.
        for (int i = 0; i < 3; ++i) {
          const std::size_t pos = size - random() % (size + 1) / static_cast<std::size_t>(i + 1);
          if (round % 2 == 0)
            ASSERT_EQ(scanner.find_unquoted_stop(pos), expected_stop(pos, unquoted_stop)) << pos;
          else
            ASSERT_EQ(scanner.find_quoted_stop(pos), expected_stop(pos, quoted_stop)) << pos;
        }
        for (std::size_t pos = 0; pos <= size; ++pos) {
          ASSERT_EQ(scanner.find_quoted_stop(pos), expected_stop(pos, quoted_stop)) << pos;
          ASSERT_EQ(scanner.find_unquoted_stop(pos), expected_stop(pos, unquoted_stop)) << pos;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
