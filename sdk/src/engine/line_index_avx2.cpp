// AVX2 newline finder: 64 bytes per step, turned into one 64-bit mask of newline positions.
#include <immintrin.h>

#include <cstring>

#include "engine/line_index_kernels.hpp"

namespace lumora::engine::ingest::detail {

namespace {

constexpr std::size_t W = 64;

// One bit per byte of the 64 at p, set where the byte is '\n'. Callers keep p + 63 inside the input.
inline std::uint64_t newline_mask(const std::uint8_t* p, __m256i nl) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto lo_bits = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, nl)));
  const auto hi_bits = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, nl)));
  return (std::uint64_t(hi_bits) << 32) | lo_bits;
}

// Writes at + i for every set bit i of mask. The first four stores happen whatever the count, so
// the common block with at most four newlines takes no data-dependent branch; the values past
// the count land in the caller's slack and are overwritten or ignored.
inline std::size_t emit(std::uint64_t mask, std::uint64_t at, std::uint64_t* out) {
  const auto count = std::size_t(_mm_popcnt_u64(mask));
  for (int i = 0; i < 4; ++i) {
    out[i] = at + _tzcnt_u64(mask);
    mask = _blsr_u64(mask);
  }
  if (count > 4) {
    for (std::uint64_t* o = out + 4; mask != 0; ++o) {
      *o = at + _tzcnt_u64(mask);
      mask = _blsr_u64(mask);
    }
  }
  return count;
}

}  // namespace

// for each whole 64-byte block at i:
//   mask = bit j set where bytes[i + j] == '\n'
//   write base + i + 1 + j for each set bit j, ascending
// the last partial block is copied into a zeroed block first, so no load leaves the input.
std::size_t find_newlines_avx2(const std::uint8_t* bytes, std::size_t len, std::uint64_t base,
                               std::uint64_t* out) {
  const __m256i nl = _mm256_set1_epi8('\n');
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + W <= len; i += W) count += emit(newline_mask(bytes + i, nl), base + i + 1, out + count);
  if (i < len) {
    alignas(32) std::uint8_t tail[W] = {};
    std::memcpy(tail, bytes + i, len - i);
    count += emit(newline_mask(tail, nl), base + i + 1, out + count);
  }
  return count;
}

}  // namespace lumora::engine::ingest::detail
