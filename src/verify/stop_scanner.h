// The read buffer of the comma lists' field reader, and the search in it for the
// next stop byte: a byte one of the field rules acts on (quote, comma, CR, LF,
// NUL, Ctrl-Z). Everything between stops is ordinary text that the reader takes
// in one piece.
//
// The content is classified 64 bytes at a time into two bitmaps: the stops
// inside quotes and the stops of an unquoted field (bit i of word w for byte
// 64w + i). Each bitmap is made as the searches reach it, a group of blocks
// ahead of them, so that a walk that only ever asks for one set (a list of
// quoted fields) never classifies the other, and a fill the reader leaves early
// is not classified beyond where it went. A search then looks at the 64 bits
// from its position on, taken from two neighbouring words without a branch, and
// finds the stop with count-trailing-zeros; only a run of 64 bytes or more
// without a stop loops. The reader's walk from stop to stop so costs a few
// instructions a stop, and no branch that depends on where the 64-byte blocks
// fall.
//
// Three ways of classifying give the same bitmaps: portable scalar code, SSE2
// (every x86-64 processor has it) and AVX2 (code compiled for it only inside the
// function that uses it, and run only when the processor says it has it). The
// best one the processor runs is chosen once; tests and fuzz targets may pick any
// other it runs, so that every one of them is exercised.
//
// The bytes after the last one read, up to the end of the 64-byte block that
// holds it, are written as NULs after every fill: blocks are loaded whole, so
// every byte loaded lies in the buffer and was written, and a NUL (a stop in both
// sets) ends every search at the end of the bytes read at the latest. The reader
// relies on that NUL too: a look at the byte after a stop never passes the end.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace tolvane {

// How blocks are classified.
enum class ScanPath : std::uint8_t {
  kScalar,  // portable code, 8 bytes a step
  kSse2,    // 16 bytes a step (x86-64)
  kAvx2,    // 32 bytes a step (x86-64 processors that have AVX2)
};

// Classifies `blocks` blocks of 64 bytes from `data` into one set's bitmap:
// bit i of bits[w] is set when byte 64w + i is one of the set's stops.
using StopClassifier = void (*)(const char* data, std::size_t blocks, std::uint64_t* bits);
// A path's classifiers of the two sets: the stops inside quotes (a quote, CR,
// LF, NUL or Ctrl-Z) and those of an unquoted field (a comma, CR, LF, NUL or
// Ctrl-Z).
struct StopClassifiers {
  StopClassifier quoted;
  StopClassifier unquoted;
};

// The paths this processor runs, in the order of the enum.
std::vector<ScanPath> runnable_scan_paths();
// The path new scanners use: the best one the processor runs, chosen at the
// first call, unless a test has picked another.
ScanPath current_scan_path();
// For tests and fuzz targets only: makes scanners created from now on use
// `path`. False, and nothing changed, when the processor cannot run it.
bool pick_scan_path_for_testing(ScanPath path);
// The classifiers of a path the processor runs.
StopClassifiers stop_classifiers(ScanPath path);

class StopScanner {
 public:
  static constexpr std::size_t kBlock = 64;

  // A buffer for up to `capacity` bytes (at least 1), classified by the current
  // path. Only its first block is written until bytes are read into it.
  explicit StopScanner(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  // Where up to capacity() bytes are read to; then filled() says how many came.
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Takes `size` bytes (at most capacity()) now at data() as the buffer's
  // content, in place of what was there; they are classified as the searches
  // reach them. data()[size()] is then a NUL.
  void filled(std::size_t size);

  // The position of the first stop inside quotes at or after `pos` (at most
  // size()); size() when there is none before the end of the content.
  std::size_t find_quoted_stop(std::size_t pos) const { return find(quoted_, pos); }
  // The same for the stops of an unquoted field.
  std::size_t find_unquoted_stop(std::size_t pos) const { return find(unquoted_, pos); }
  // The stops inside quotes among the 64 bytes from `pos` on (at most size()):
  // bit i for byte pos + i, none past the NUL after the content.
  std::uint64_t quoted_stops_from(std::size_t pos) const { return window(quoted_, pos); }
  // The same for the stops of an unquoted field.
  std::uint64_t unquoted_stops_from(std::size_t pos) const { return window(unquoted_, pos); }

 private:
  // How many blocks a search classifies at least when it needs more (4 KiB).
  static constexpr std::size_t kGroup = 64;

  struct FreeAligned {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kBlock}); }
  };
  // One set's bitmap: one word per block of the content (the last holds the NUL
  // after it) and one more, always 0, that a search looking ahead from the last
  // block reads; the words from `from` up to `ready` are classified.
  struct Stops {
    std::unique_ptr<std::uint64_t[]> bits;
    mutable std::size_t from = 0;
    mutable std::size_t ready = 0;
    StopClassifier classify = nullptr;
  };

  // Classifies the set's words from `word` up to `words` (at most the
  // content's blocks and the 0 word after them), and some more ahead. A search
  // well past the classified words starts the classified range again at its
  // own word: the words between, which a walk that used the other set went
  // past, are not classified unless a search comes back to them.
  void classify_to(const Stops& stops, std::size_t word, std::size_t words) const;

  std::uint64_t window(const Stops& stops, std::size_t pos) const {
    assert(pos <= size_);
    const std::size_t word = pos / kBlock;
    if (word < stops.from || word + 2 > stops.ready)
      classify_to(stops, word, word + 2);
    const std::uint64_t* const bits = stops.bits.get();
    const unsigned shift = pos % kBlock;
    // The 64 bits from `pos` on, from this word and the next; the second shift
    // is split so that it stays below 64 when `shift` is 0.
    return (bits[word] >> shift) | (bits[word + 1] << (63 - shift) << 1);
  }

  std::size_t find(const Stops& stops, std::size_t pos) const {
    const std::uint64_t ahead = window(stops, pos);
    std::size_t word = pos / kBlock;
    const std::uint64_t* const bits = stops.bits.get();
    if (ahead != 0)
      return pos + static_cast<unsigned>(std::countr_zero(ahead));
    // A run of 64 bytes or more without a stop: the next word's bits below
    // `shift` are clear, so its lowest bit set, if any, is the stop. The NUL
    // after the content ends the walk at size() at the latest.
    ++word;
    for (;;) {
      if (word + 1 > stops.ready)
        classify_to(stops, word, word + 1);
      if (bits[word] != 0)
        break;
      ++word;
    }
    return word * kBlock + static_cast<unsigned>(std::countr_zero(bits[word]));
  }

  std::size_t capacity_;
  std::unique_ptr<char[], FreeAligned> data_;
  Stops quoted_;
  Stops unquoted_;
  std::size_t size_ = 0;
  std::size_t blocks_ = 1;  // the content's blocks, with the one holding the NUL after it
};

}  // namespace tolvane
