// AVX kernel of the substring scanner: 16-byte blocks.
#include <immintrin.h>

#include "analytics/lumscan_block_loop.hpp"

namespace lumora::analytics::lumscan::detail {

namespace {

struct AvxBlock {
  static constexpr std::size_t W = 16;
  static __m128i splat(std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static std::uint32_t mask(const std::uint8_t* p, __m128i target, __m128i or_bits) {
    // Unaligned load; callers keep p + 15 inside the haystack.
    const __m128i v = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), or_bits);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, target)));
  }
};

}  // namespace

void find_all_avx(const std::uint8_t* hay, std::size_t n, const std::uint8_t* needle, std::size_t m, bool ci,
                  MatchSink& sink) {
  find_all_blocks<AvxBlock>(hay, n, needle, m, ci, sink);
}

}  // namespace lumora::analytics::lumscan::detail
