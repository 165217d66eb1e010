// AVX2 kernel of the substring scanner: 32-byte blocks.
#include <immintrin.h>

#include "analytics/lumscan_block_loop.hpp"

namespace lumora::analytics::lumscan::detail {

namespace {

struct Avx2Block {
  static constexpr std::size_t W = 32;
  static __m256i splat(std::uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  static std::uint32_t mask(const std::uint8_t* p, __m256i target, __m256i or_bits) {
    // Unaligned load; callers keep p + 31 inside the haystack.
    const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), or_bits);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, target)));
  }
};

}  // namespace

void find_all_avx2(const std::uint8_t* hay, std::size_t n, const std::uint8_t* needle, std::size_t m, bool ci,
                   MatchSink& sink) {
  find_all_blocks<Avx2Block>(hay, n, needle, m, ci, sink);
}

}  // namespace lumora::analytics::lumscan::detail
