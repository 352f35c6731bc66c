// The read buffer of the comma lists' field reader, and the search in it for the
// next stop byte: a byte one of the field rules acts on (quote, comma, CR, LF,
// NUL, Ctrl-Z). Everything between stops is ordinary text that the reader takes
// in one piece.
//
// The buffer is classified 64 bytes at a time into two bit masks, one for the
// stops inside quotes and one for the stops of an unquoted field (bit i for the
// block's byte i), and a search walks from stop to stop with count-trailing-zeros,
// classifying a block only when the walk first enters it. Three ways of
// classifying a block give the same masks: portable scalar code, SSE2 (every
// x86-64 processor has it) and AVX2 (code compiled for it only inside the
// functions that use it, and run only when the processor says it has it). The
// best one the processor runs is chosen once; tests and fuzz targets may pick any
// other it runs, so that every one of them is exercised.
//
// The bytes after the last one read, up to the end of the block that holds it,
// are rewritten as NULs after every fill: a block is always loaded whole, and
// this keeps every byte loaded inside the buffer and written, and stops every
// search at the end of the bytes read (a NUL is a stop in both sets).
#pragma once

#include <bit>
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

// One block's stop bytes: bit i is set when byte i is a stop.
struct StopMasks {
  std::uint64_t quoted = 0;    // quote, CR, LF, NUL, Ctrl-Z
  std::uint64_t unquoted = 0;  // comma, CR, LF, NUL, Ctrl-Z
};

// Classifies the 64 bytes at `block`.
using BlockClassifier = StopMasks (*)(const char* block);

// "scalar", "sse2", "avx2".
const char* scan_path_name(ScanPath path);
// The paths this processor runs, in the order of the enum.
std::vector<ScanPath> runnable_scan_paths();
// The path new scanners use: the best one the processor runs, chosen at the
// first call, unless a test has picked another.
ScanPath current_scan_path();
// For tests and fuzz targets only: makes scanners created from now on use
// `path`. False, and nothing changed, when the processor cannot run it.
bool pick_scan_path_for_testing(ScanPath path);
// The classifier of a path the processor runs.
BlockClassifier block_classifier(ScanPath path);

class StopScanner {
 public:
  static constexpr std::size_t kBlock = 64;

  // A buffer for up to `capacity` bytes (at least 1), classified by the current
  // path. Its memory is not written until bytes are read into it.
  explicit StopScanner(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }
  // Where up to capacity() bytes are read to; then filled() says how many came.
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  // Takes `size` bytes (at most capacity()) now at data() as the buffer's
  // content, in place of what was there.
  void filled(std::size_t size);

  // The position of the first stop inside quotes at or after `pos` (at most
  // size()); size() when there is none before the end of the content.
  std::size_t find_quoted_stop(std::size_t pos) { return find<true>(pos); }
  // The same for the stops of an unquoted field.
  std::size_t find_unquoted_stop(std::size_t pos) { return find<false>(pos); }

 private:
  struct FreeAligned {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kBlock}); }
  };

  template <bool kQuoted>
  std::size_t find(std::size_t pos) {
    if (pos >= size_)
      return size_;
    std::size_t block = pos / kBlock;
    std::uint64_t bits = masks_of<kQuoted>(block) & (~std::uint64_t{0} << (pos % kBlock));
    // The NULs written after the content end the walk at size() at the latest.
    while (bits == 0) {
      ++block;
      bits = masks_of<kQuoted>(block);
    }
    const std::size_t stop = block * kBlock + static_cast<std::size_t>(std::countr_zero(bits));
    return stop < size_ ? stop : size_;
  }

  template <bool kQuoted>
  std::uint64_t masks_of(std::size_t block) {
    if (block != block_) {
      masks_ = classify_(data_.get() + block * kBlock);
      block_ = block;
    }
    return kQuoted ? masks_.quoted : masks_.unquoted;
  }

  static constexpr std::size_t kNoBlock = ~std::size_t{0};

  std::size_t capacity_;
  std::unique_ptr<char[], FreeAligned> data_;
  std::size_t size_ = 0;
  BlockClassifier classify_;
  std::size_t block_ = kNoBlock;  // the block whose masks are kept
  StopMasks masks_;
};

}  // namespace tolvane
