// BLAKE3 kernel for AVX2: eight inputs hashed side by side, one input per 32-bit lane. The lane
// loop is the shared one of blake3_lanes.hpp; this file gives it 256-bit vectors and the two
// operations AVX2 does its own way.
#include <immintrin.h>

#include "platform/blake3_lanes.hpp"

namespace lumora::platform::blake3_detail {

namespace {

struct Avx2Lanes {
  typedef std::uint32_t V __attribute__((vector_size(32)));

  // Rotations by whole bytes are one byte shuffle instead of two shifts and an or.
  template <int N>
  static V rotr(V x) {
    if constexpr (N == 16) {
      return V(_mm256_shuffle_epi8(
          __m256i(x), _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9,
                                      8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2)));
    } else if constexpr (N == 8) {
      return V(_mm256_shuffle_epi8(
          __m256i(x), _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8,
                                      11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1)));
    } else {
      return rotr_shifts<N>(x);
    }
  }

  // Two groups of rows: word 4L+j = [lane L of a[0][j], lane L of a[1][j]], one cross-lane permute.
  static void transpose_blocks(const V a[8], V* m) {
    for (int j = 0; j < 4; ++j) {
      m[j] = V(_mm256_permute2x128_si256(__m256i(a[j]), __m256i(a[4 + j]), 0x20));
      m[4 + j] = V(_mm256_permute2x128_si256(__m256i(a[j]), __m256i(a[4 + j]), 0x31));
    }
  }
};

void avx2_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  hash_many_lanes<Avx2Lanes>(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                             flags_end, out, portable_kernel());
}

}  // namespace

const Kernel& avx2_kernel() {
  static const Kernel k{"avx2", 8, avx2_hash_many};
  return k;
}

}  // namespace lumora::platform::blake3_detail
