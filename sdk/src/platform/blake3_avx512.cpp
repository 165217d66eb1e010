// BLAKE3 kernel for AVX-512F: sixteen inputs hashed side by side, one input per 32-bit lane. The
// lane loop is the shared one of blake3_lanes.hpp; this file gives it 512-bit vectors, on which the
// compiler turns every rotation into one instruction.
// GCC 12's AVX-512 intrinsics fill their unused pass-through operand from a self-initialised
// variable, which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "platform/blake3_lanes.hpp"

namespace lumora::platform::blake3_detail {

namespace {

struct Avx512Lanes {
  typedef std::uint32_t V __attribute__((vector_size(64)));

  // Four groups of rows: word 4L+j = lane L of a[0][j], a[1][j], a[2][j], a[3][j], a transpose of
  // 128-bit lanes in two steps of lane shuffles.
  static void transpose_blocks(const V a[16], V* m) {
    for (int j = 0; j < 4; ++j) {
      const __m512i a0 = __m512i(a[j]), a1 = __m512i(a[4 + j]), a2 = __m512i(a[8 + j]),
                    a3 = __m512i(a[12 + j]);
      const __m512i b0 = _mm512_shuffle_i32x4(a0, a1, _MM_SHUFFLE(1, 0, 1, 0));
      const __m512i b1 = _mm512_shuffle_i32x4(a0, a1, _MM_SHUFFLE(3, 2, 3, 2));
      const __m512i b2 = _mm512_shuffle_i32x4(a2, a3, _MM_SHUFFLE(1, 0, 1, 0));
      const __m512i b3 = _mm512_shuffle_i32x4(a2, a3, _MM_SHUFFLE(3, 2, 3, 2));
      m[j] = V(_mm512_shuffle_i32x4(b0, b2, _MM_SHUFFLE(2, 0, 2, 0)));
      m[4 + j] = V(_mm512_shuffle_i32x4(b0, b2, _MM_SHUFFLE(3, 1, 3, 1)));
      m[8 + j] = V(_mm512_shuffle_i32x4(b1, b3, _MM_SHUFFLE(2, 0, 2, 0)));
      m[12 + j] = V(_mm512_shuffle_i32x4(b1, b3, _MM_SHUFFLE(3, 1, 3, 1)));
    }
  }
};

// AVX-512F processors all have AVX2; the rest goes eight at a time, then one by one.
void avx512_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out) {
  hash_many_lanes<Avx512Lanes>(inputs, num_inputs, blocks, key, counter, increment_counter, flags,
                               flags_start, flags_end, out, avx2_kernel());
}

}  // namespace

const Kernel& avx512_kernel() {
  static const Kernel k{"avx512", 16, avx512_hash_many};
  return k;
}

}  // namespace lumora::platform::blake3_detail
