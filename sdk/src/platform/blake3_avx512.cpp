// BLAKE3 kernel for AVX-512F: sixteen inputs hashed side by side, one input per 32-bit lane.
// GCC 12's AVX-512 intrinsics fill their unused pass-through operand from a self-initialised
// variable, which -Wmaybe-uninitialized reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

#include "platform/blake3.hpp"

namespace lumora::platform::blake3_detail {

namespace {

using V = __m512i;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
inline V set1(std::uint32_t x) { return _mm512_set1_epi32(int(x)); }

// v[16] is the state of sixteen compressions, word by word; m[16] their message words.
template <std::size_t R>
inline void round(V* v, const V* m) {
  constexpr auto& s = kSchedule[R];
  // Columns: G on (0,4,8,12) (1,5,9,13) (2,6,10,14) (3,7,11,15), the four interleaved.
  v[0] = add(add(v[0], m[s[0]]), v[4]);
  v[1] = add(add(v[1], m[s[2]]), v[5]);
  v[2] = add(add(v[2], m[s[4]]), v[6]);
  v[3] = add(add(v[3], m[s[6]]), v[7]);
  v[12] = _mm512_ror_epi32(xor_(v[12], v[0]), 16);
  v[13] = _mm512_ror_epi32(xor_(v[13], v[1]), 16);
  v[14] = _mm512_ror_epi32(xor_(v[14], v[2]), 16);
  v[15] = _mm512_ror_epi32(xor_(v[15], v[3]), 16);
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = _mm512_ror_epi32(xor_(v[4], v[8]), 12);
  v[5] = _mm512_ror_epi32(xor_(v[5], v[9]), 12);
  v[6] = _mm512_ror_epi32(xor_(v[6], v[10]), 12);
  v[7] = _mm512_ror_epi32(xor_(v[7], v[11]), 12);
  v[0] = add(add(v[0], m[s[1]]), v[4]);
  v[1] = add(add(v[1], m[s[3]]), v[5]);
  v[2] = add(add(v[2], m[s[5]]), v[6]);
  v[3] = add(add(v[3], m[s[7]]), v[7]);
  v[12] = _mm512_ror_epi32(xor_(v[12], v[0]), 8);
  v[13] = _mm512_ror_epi32(xor_(v[13], v[1]), 8);
  v[14] = _mm512_ror_epi32(xor_(v[14], v[2]), 8);
  v[15] = _mm512_ror_epi32(xor_(v[15], v[3]), 8);
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = _mm512_ror_epi32(xor_(v[4], v[8]), 7);
  v[5] = _mm512_ror_epi32(xor_(v[5], v[9]), 7);
  v[6] = _mm512_ror_epi32(xor_(v[6], v[10]), 7);
  v[7] = _mm512_ror_epi32(xor_(v[7], v[11]), 7);
  // Diagonals: G on (0,5,10,15) (1,6,11,12) (2,7,8,13) (3,4,9,14).
  v[0] = add(add(v[0], m[s[8]]), v[5]);
  v[1] = add(add(v[1], m[s[10]]), v[6]);
  v[2] = add(add(v[2], m[s[12]]), v[7]);
  v[3] = add(add(v[3], m[s[14]]), v[4]);
  v[15] = _mm512_ror_epi32(xor_(v[15], v[0]), 16);
  v[12] = _mm512_ror_epi32(xor_(v[12], v[1]), 16);
  v[13] = _mm512_ror_epi32(xor_(v[13], v[2]), 16);
  v[14] = _mm512_ror_epi32(xor_(v[14], v[3]), 16);
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = _mm512_ror_epi32(xor_(v[5], v[10]), 12);
  v[6] = _mm512_ror_epi32(xor_(v[6], v[11]), 12);
  v[7] = _mm512_ror_epi32(xor_(v[7], v[8]), 12);
  v[4] = _mm512_ror_epi32(xor_(v[4], v[9]), 12);
  v[0] = add(add(v[0], m[s[9]]), v[5]);
  v[1] = add(add(v[1], m[s[11]]), v[6]);
  v[2] = add(add(v[2], m[s[13]]), v[7]);
  v[3] = add(add(v[3], m[s[15]]), v[4]);
  v[15] = _mm512_ror_epi32(xor_(v[15], v[0]), 8);
  v[12] = _mm512_ror_epi32(xor_(v[12], v[1]), 8);
  v[13] = _mm512_ror_epi32(xor_(v[13], v[2]), 8);
  v[14] = _mm512_ror_epi32(xor_(v[14], v[3]), 8);
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = _mm512_ror_epi32(xor_(v[5], v[10]), 7);
  v[6] = _mm512_ror_epi32(xor_(v[6], v[11]), 7);
  v[7] = _mm512_ror_epi32(xor_(v[7], v[8]), 7);
  v[4] = _mm512_ror_epi32(xor_(v[4], v[9]), 7);
}

// Four rows of 32-bit words: transposes each 128-bit lane as a 4x4 matrix.
inline void transpose4_lanes(V& x0, V& x1, V& x2, V& x3) {
  const V t0 = _mm512_unpacklo_epi32(x0, x1);
  const V t1 = _mm512_unpackhi_epi32(x0, x1);
  const V t2 = _mm512_unpacklo_epi32(x2, x3);
  const V t3 = _mm512_unpackhi_epi32(x2, x3);
  x0 = _mm512_unpacklo_epi64(t0, t2);
  x1 = _mm512_unpackhi_epi64(t0, t2);
  x2 = _mm512_unpacklo_epi64(t1, t3);
  x3 = _mm512_unpackhi_epi64(t1, t3);
}

// Loads block `offset` of sixteen inputs and turns them into sixteen word vectors: m[w] lane i is
// word w of input i.
//   1. row i = the 16 words of input i;
//   2. within each group of four rows, transpose every 128-bit lane: a[g][j] lane L then holds
//      word 4L+j of rows 4g..4g+3;
//   3. word 4L+j = lane L of a[0][j], a[1][j], a[2][j], a[3][j]: a 4x4 transpose of 128-bit lanes.
inline void load_transposed(const std::uint8_t* const* inputs, std::size_t offset, V m[16]) {
  V r[16];
  for (int i = 0; i < 16; ++i) {
    r[i] = _mm512_loadu_si512(inputs[i] + offset);
    _mm_prefetch(reinterpret_cast<const char*>(inputs[i] + offset + 256), _MM_HINT_T0);
  }
  for (int g = 0; g < 4; ++g) transpose4_lanes(r[4 * g], r[4 * g + 1], r[4 * g + 2], r[4 * g + 3]);
  for (int j = 0; j < 4; ++j) {
    const V a0 = r[j], a1 = r[4 + j], a2 = r[8 + j], a3 = r[12 + j];
    const V b0 = _mm512_shuffle_i32x4(a0, a1, _MM_SHUFFLE(1, 0, 1, 0));
    const V b1 = _mm512_shuffle_i32x4(a0, a1, _MM_SHUFFLE(3, 2, 3, 2));
    const V b2 = _mm512_shuffle_i32x4(a2, a3, _MM_SHUFFLE(1, 0, 1, 0));
    const V b3 = _mm512_shuffle_i32x4(a2, a3, _MM_SHUFFLE(3, 2, 3, 2));
    m[j] = _mm512_shuffle_i32x4(b0, b2, _MM_SHUFFLE(2, 0, 2, 0));
    m[4 + j] = _mm512_shuffle_i32x4(b0, b2, _MM_SHUFFLE(3, 1, 3, 1));
    m[8 + j] = _mm512_shuffle_i32x4(b1, b3, _MM_SHUFFLE(2, 0, 2, 0));
    m[12 + j] = _mm512_shuffle_i32x4(b1, b3, _MM_SHUFFLE(3, 1, 3, 1));
  }
}

// Lane i carries input i through its whole chain of blocks:
//   h = key in every lane
//   for each block b:
//     m = block b of every input, word by word (load_transposed)
//     v = h, IV[0..3], counter lo/hi per lane, block length, flags (+ start/end on first/last)
//     seven rounds over v with the message schedule
//     h = v[0..7] ^ v[8..15]
//   transpose h back into one 32-byte chaining value per input
void hash16(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
            std::uint64_t counter, bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
            std::uint8_t flags_end, std::uint8_t* out) {
  V h[8];
  for (int w = 0; w < 8; ++w) h[w] = set1(key[w]);
  alignas(64) std::uint32_t lo[16], hi[16];
  for (int i = 0; i < 16; ++i) {
    const std::uint64_t c = counter + (increment_counter ? std::uint64_t(i) : 0);
    lo[i] = std::uint32_t(c);
    hi[i] = std::uint32_t(c >> 32);
  }
  const V ctr_lo = _mm512_load_si512(lo);
  const V ctr_hi = _mm512_load_si512(hi);
  const V block_len = set1(kBlockLen);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t f = flags;
    if (b == 0) f |= flags_start;
    if (b + 1 == blocks) f |= flags_end;
    V m[16];
    load_transposed(inputs, b * kBlockLen, m);
    V v[16] = {h[0],         h[1],         h[2],         h[3],         h[4],   h[5],   h[6],      h[7],
               set1(kIv[0]), set1(kIv[1]), set1(kIv[2]), set1(kIv[3]), ctr_lo, ctr_hi, block_len, set1(f)};
    round<0>(v, m);
    round<1>(v, m);
    round<2>(v, m);
    round<3>(v, m);
    round<4>(v, m);
    round<5>(v, m);
    round<6>(v, m);
    for (int w = 0; w < 8; ++w) h[w] = xor_(v[w], v[w + 8]);
  }
  alignas(64) std::uint32_t words[8][16];
  for (int w = 0; w < 8; ++w) _mm512_store_si512(words[w], h[w]);
  for (int i = 0; i < 16; ++i)
    for (int w = 0; w < 8; ++w) std::memcpy(out + 32 * i + 4 * w, &words[w][i], 4);
}

void avx512_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                      std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                      std::uint8_t* out) {
  while (num_inputs >= 16) {
    hash16(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += 16;
    num_inputs -= 16;
    if (increment_counter) counter += 16;
    out += 16 * 32;
  }
  // AVX-512F processors all have AVX2; the rest goes eight at a time, then one by one.
  avx2_kernel().hash_many(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                          flags_end, out);
}

}  // namespace

const Kernel& avx512_kernel() {
  static const Kernel k{"avx512", 16, avx512_hash_many};
  return k;
}

}  // namespace lumora::platform::blake3_detail
