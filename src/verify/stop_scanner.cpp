// The stop-byte classifiers and the choice among them.
//
// The AVX2 classifier is compiled for AVX2 alone, by its function's target
// attribute, and the rest of the program for the baseline processor; no file is
// built with -mavx2, so no shared inline code compiled for AVX2 can end up used
// on a processor without it.
#include "verify/stop_scanner.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolvane {

namespace {

constexpr char kQuote = '"';
constexpr char kComma = ',';
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
constexpr char kCtrlZ = '\x1a';  // the end-of-file mark

// Portable: each 8-byte word is compared with the six stop bytes at once, and
// the high bits of the matching bytes are gathered into 8 mask bits.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;

// The high bit of each byte of `word` equal to `c`, all other bits clear.
constexpr std::uint64_t bytes_equal(std::uint64_t word, char c) {
  const std::uint64_t t = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// Bit i set for each byte i whose high bit is set (and no other bit is).
constexpr std::uint64_t gather_high_bits(std::uint64_t high) {
  return ((high >> 7) * 0x0102040810204080) >> 56;
}

// Each classifier marks the stops of one set: the four shared ones and
// `kOwnStop`, the quote inside quotes or the comma outside them.
template <char kOwnStop>
void classify_scalar(const char* data, std::size_t blocks, std::uint64_t* bits) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* const block = data + b * StopScanner::kBlock;
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < StopScanner::kBlock; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, block + i, 8);
      if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
      const std::uint64_t high = bytes_equal(word, kCr) | bytes_equal(word, kLf) |
                                 bytes_equal(word, kNul) | bytes_equal(word, kCtrlZ) |
                                 bytes_equal(word, kOwnStop);
      found |= gather_high_bits(high) << i;
    }
    bits[b] = found;
  }
}

#if defined(__x86_64__)

template <char kOwnStop>
void classify_sse2(const char* data, std::size_t blocks, std::uint64_t* bits) {
  const __m128i own = _mm_set1_epi8(kOwnStop);
  const __m128i cr = _mm_set1_epi8(kCr);
  const __m128i lf = _mm_set1_epi8(kLf);
  const __m128i nul = _mm_setzero_si128();
  const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* const block = data + b * StopScanner::kBlock;
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < StopScanner::kBlock; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
      const __m128i stops = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, nul), _mm_cmpeq_epi8(bytes, ctrl_z))),
          _mm_cmpeq_epi8(bytes, own));
      found |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(stops))} << i;
    }
    bits[b] = found;
  }
}

template <char kOwnStop>
__attribute__((target("avx2"))) void classify_avx2(const char* data, std::size_t blocks,
                                                   std::uint64_t* bits) {
  const __m256i own = _mm256_set1_epi8(kOwnStop);
  const __m256i cr = _mm256_set1_epi8(kCr);
  const __m256i lf = _mm256_set1_epi8(kLf);
  const __m256i nul = _mm256_setzero_si256();
  const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ);
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* const block = data + b * StopScanner::kBlock;
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < StopScanner::kBlock; i += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
      const __m256i stops = _mm256_or_si256(
          _mm256_or_si256(
              _mm256_or_si256(_mm256_cmpeq_epi8(bytes, cr), _mm256_cmpeq_epi8(bytes, lf)),
              _mm256_or_si256(_mm256_cmpeq_epi8(bytes, nul), _mm256_cmpeq_epi8(bytes, ctrl_z))),
          _mm256_cmpeq_epi8(bytes, own));
      found |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(stops))} << i;
    }
    bits[b] = found;
  }
}

#endif

bool runnable(ScanPath path) {
  switch (path) {
    case ScanPath::kScalar:
      return true;
#if defined(__x86_64__)
    case ScanPath::kSse2:
      return true;
    case ScanPath::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
    case ScanPath::kSse2:
    case ScanPath::kAvx2:
      return false;
#endif
  }
  return false;
}

ScanPath best_runnable_path() {
  return runnable_scan_paths().back();
}

// The path new scanners use; chosen at the first use.
std::atomic<ScanPath>& chosen_path() {
  static std::atomic<ScanPath> path{best_runnable_path()};
  return path;
}

}  // namespace

std::vector<ScanPath> runnable_scan_paths() {
  std::vector<ScanPath> paths;
  for (const ScanPath path : {ScanPath::kScalar, ScanPath::kSse2, ScanPath::kAvx2}) {
    if (runnable(path))
      paths.push_back(path);
  }
  return paths;
}

ScanPath current_scan_path() {
  return chosen_path().load(std::memory_order_relaxed);
}

bool pick_scan_path_for_testing(ScanPath path) {
  if (!runnable(path))
    return false;
  chosen_path().store(path, std::memory_order_relaxed);
  return true;
}

StopClassifiers stop_classifiers(ScanPath path) {
  switch (path) {
#if defined(__x86_64__)
    case ScanPath::kAvx2:
      return {classify_avx2<kQuote>, classify_avx2<kComma>};
    case ScanPath::kSse2:
      return {classify_sse2<kQuote>, classify_sse2<kComma>};
#endif
    default:
      return {classify_scalar<kQuote>, classify_scalar<kComma>};
  }
}

StopScanner::StopScanner(std::size_t capacity)
    : capacity_(capacity > 0 ? capacity : 1),
      // Room for the content rounded up to whole blocks, and one block more for
      // the NULs after content that fills its last block.
      data_(static_cast<char*>(
          ::operator new[]((capacity_ / kBlock + 1) * kBlock, std::align_val_t{kBlock}))) {
  const StopClassifiers classifiers = stop_classifiers(current_scan_path());
  for (Stops* stops : {&quoted_, &unquoted_})
    stops->bits.reset(new std::uint64_t[capacity_ / kBlock + 2]);
  quoted_.classify = classifiers.quoted;
  unquoted_.classify = classifiers.unquoted;
  filled(0);
}

void StopScanner::filled(std::size_t size) {
  size_ = size < capacity_ ? size : capacity_;
  blocks_ = size_ / kBlock + 1;  // the last one holds the NUL at size_
  std::memset(data_.get() + size_, 0, blocks_ * kBlock - size_);
  for (Stops* stops : {&quoted_, &unquoted_}) {
    stops->bits[blocks_] = 0;
    stops->from = 0;
    stops->ready = 0;
  }
}

void StopScanner::classify_to(const Stops& stops, std::size_t word, std::size_t words) const {
  if (word < stops.from) {
    // Behind the classified words: those from `word` up to them.
    const std::size_t to = std::min(stops.from, blocks_);
    stops.classify(data_.get() + word * kBlock, to - word, stops.bits.get() + word);
    stops.from = word;
  } else if (word > stops.ready + kGroup) {
    stops.from = word;
    stops.ready = word;
  }
  // A group of blocks at a time, so that a walk from stop to stop pays the call
  // once for several blocks, and never beyond the content's last block.
  const std::size_t to = std::min(std::max(words, stops.ready + kGroup), blocks_);
  if (to > stops.ready) {
    stops.classify(data_.get() + stops.ready * kBlock, to - stops.ready,
                   stops.bits.get() + stops.ready);
    stops.ready = to;
  }
  // The word after the content's last block is 0 from the fill.
  if (words > blocks_)
    stops.ready = blocks_ + 1;
}

}  // namespace tolvane
