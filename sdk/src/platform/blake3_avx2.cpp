// BLAKE3 kernel for AVX2: eight inputs hashed side by side, one input per 32-bit lane.
#include <immintrin.h>

#include <cstring>

#include "platform/blake3.hpp"

namespace lumora::platform::blake3_detail {

namespace {

using V = __m256i;

inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
inline V set1(std::uint32_t x) { return _mm256_set1_epi32(int(x)); }
// Rotations by whole bytes are byte shuffles; the others are two shifts.
inline V ror16(V x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12,
                                                15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline V ror8(V x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15,
                                                14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline V ror12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
inline V ror7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// v[16] is the state of eight compressions, word by word; m[16] their message words.
template <std::size_t R>
inline void round(V* v, const V* m) {
  constexpr auto& s = kSchedule[R];
  // Columns: G on (0,4,8,12) (1,5,9,13) (2,6,10,14) (3,7,11,15), the four interleaved.
  v[0] = add(add(v[0], m[s[0]]), v[4]);
  v[1] = add(add(v[1], m[s[2]]), v[5]);
  v[2] = add(add(v[2], m[s[4]]), v[6]);
  v[3] = add(add(v[3], m[s[6]]), v[7]);
  v[12] = ror16(xor_(v[12], v[0]));
  v[13] = ror16(xor_(v[13], v[1]));
  v[14] = ror16(xor_(v[14], v[2]));
  v[15] = ror16(xor_(v[15], v[3]));
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = ror12(xor_(v[4], v[8]));
  v[5] = ror12(xor_(v[5], v[9]));
  v[6] = ror12(xor_(v[6], v[10]));
  v[7] = ror12(xor_(v[7], v[11]));
  v[0] = add(add(v[0], m[s[1]]), v[4]);
  v[1] = add(add(v[1], m[s[3]]), v[5]);
  v[2] = add(add(v[2], m[s[5]]), v[6]);
  v[3] = add(add(v[3], m[s[7]]), v[7]);
  v[12] = ror8(xor_(v[12], v[0]));
  v[13] = ror8(xor_(v[13], v[1]));
  v[14] = ror8(xor_(v[14], v[2]));
  v[15] = ror8(xor_(v[15], v[3]));
  v[8] = add(v[8], v[12]);
  v[9] = add(v[9], v[13]);
  v[10] = add(v[10], v[14]);
  v[11] = add(v[11], v[15]);
  v[4] = ror7(xor_(v[4], v[8]));
  v[5] = ror7(xor_(v[5], v[9]));
  v[6] = ror7(xor_(v[6], v[10]));
  v[7] = ror7(xor_(v[7], v[11]));
  // Diagonals: G on (0,5,10,15) (1,6,11,12) (2,7,8,13) (3,4,9,14).
  v[0] = add(add(v[0], m[s[8]]), v[5]);
  v[1] = add(add(v[1], m[s[10]]), v[6]);
  v[2] = add(add(v[2], m[s[12]]), v[7]);
  v[3] = add(add(v[3], m[s[14]]), v[4]);
  v[15] = ror16(xor_(v[15], v[0]));
  v[12] = ror16(xor_(v[12], v[1]));
  v[13] = ror16(xor_(v[13], v[2]));
  v[14] = ror16(xor_(v[14], v[3]));
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = ror12(xor_(v[5], v[10]));
  v[6] = ror12(xor_(v[6], v[11]));
  v[7] = ror12(xor_(v[7], v[8]));
  v[4] = ror12(xor_(v[4], v[9]));
  v[0] = add(add(v[0], m[s[9]]), v[5]);
  v[1] = add(add(v[1], m[s[11]]), v[6]);
  v[2] = add(add(v[2], m[s[13]]), v[7]);
  v[3] = add(add(v[3], m[s[15]]), v[4]);
  v[15] = ror8(xor_(v[15], v[0]));
  v[12] = ror8(xor_(v[12], v[1]));
  v[13] = ror8(xor_(v[13], v[2]));
  v[14] = ror8(xor_(v[14], v[3]));
  v[10] = add(v[10], v[15]);
  v[11] = add(v[11], v[12]);
  v[8] = add(v[8], v[13]);
  v[9] = add(v[9], v[14]);
  v[5] = ror7(xor_(v[5], v[10]));
  v[6] = ror7(xor_(v[6], v[11]));
  v[7] = ror7(xor_(v[7], v[8]));
  v[4] = ror7(xor_(v[4], v[9]));
}

// Four rows of 32-bit words: transposes each 128-bit lane as a 4x4 matrix.
inline void transpose4_lanes(V& x0, V& x1, V& x2, V& x3) {
  const V t0 = _mm256_unpacklo_epi32(x0, x1);
  const V t1 = _mm256_unpackhi_epi32(x0, x1);
  const V t2 = _mm256_unpacklo_epi32(x2, x3);
  const V t3 = _mm256_unpackhi_epi32(x2, x3);
  x0 = _mm256_unpacklo_epi64(t0, t2);
  x1 = _mm256_unpackhi_epi64(t0, t2);
  x2 = _mm256_unpacklo_epi64(t1, t3);
  x3 = _mm256_unpackhi_epi64(t1, t3);
}

// Loads block `offset` of eight inputs as sixteen word vectors: m[w] lane i is word w of input i.
//   1. rows 2h and 2h+1 of input i = its words 0-7 and 8-15 (one 256-bit load each);
//   2. within each group of four rows of the same half, transpose every 128-bit lane: a[g][j]
//      lane L then holds word 8h+4L+j of inputs 4g..4g+3;
//   3. word 8h+4L+j = [lane L of a[0][j], lane L of a[1][j]]: one cross-lane permute.
inline void load_transposed(const std::uint8_t* const* inputs, std::size_t offset, V m[16]) {
  for (int half = 0; half < 2; ++half) {
    V r[8];
    for (int i = 0; i < 8; ++i) {
      r[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(inputs[i] + offset + 32 * half));
    }
    transpose4_lanes(r[0], r[1], r[2], r[3]);
    transpose4_lanes(r[4], r[5], r[6], r[7]);
    for (int j = 0; j < 4; ++j) {
      m[8 * half + j] = _mm256_permute2x128_si256(r[j], r[4 + j], 0x20);
      m[8 * half + 4 + j] = _mm256_permute2x128_si256(r[j], r[4 + j], 0x31);
    }
  }
  for (int i = 0; i < 8; ++i)
    _mm_prefetch(reinterpret_cast<const char*>(inputs[i] + offset + 256), _MM_HINT_T0);
}

// Lane i carries input i through its whole chain of blocks:
//   h = key in every lane
//   for each block b:
//     m = block b of every input, word by word (load_transposed)
//     v = h, IV[0..3], counter lo/hi per lane, block length, flags (+ start/end on first/last)
//     seven rounds over v with the message schedule
//     h = v[0..7] ^ v[8..15]
//   transpose h back into one 32-byte chaining value per input
void hash8(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
           std::uint64_t counter, bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
           std::uint8_t flags_end, std::uint8_t* out) {
  V h[8];
  for (int w = 0; w < 8; ++w) h[w] = set1(key[w]);
  alignas(32) std::uint32_t lo[8], hi[8];
  for (int i = 0; i < 8; ++i) {
    const std::uint64_t c = counter + (increment_counter ? std::uint64_t(i) : 0);
    lo[i] = std::uint32_t(c);
    hi[i] = std::uint32_t(c >> 32);
  }
  const V ctr_lo = _mm256_load_si256(reinterpret_cast<const V*>(lo));
  const V ctr_hi = _mm256_load_si256(reinterpret_cast<const V*>(hi));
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
  alignas(32) std::uint32_t words[8][8];
  for (int w = 0; w < 8; ++w) _mm256_store_si256(reinterpret_cast<V*>(words[w]), h[w]);
  for (int i = 0; i < 8; ++i)
    for (int w = 0; w < 8; ++w) std::memcpy(out + 32 * i + 4 * w, &words[w][i], 4);
}

void avx2_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                    std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  while (num_inputs >= 8) {
    hash8(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += 8;
    num_inputs -= 8;
    if (increment_counter) counter += 8;
    out += 8 * 32;
  }
  portable_kernel().hash_many(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                              flags_end, out);
}

}  // namespace

const Kernel& avx2_kernel() {
  static const Kernel k{"avx2", 8, avx2_hash_many};
  return k;
}

}  // namespace lumora::platform::blake3_detail
