// AVX-512F kernel of the substring scanner: 64-byte blocks. Only AVX-512F instructions are used
// (no AVX-512BW byte compares or byte masks), so it runs on every processor reporting AVX-512F:
// bytes are compared through a zero-byte test on 32-bit lanes, which flags exactly the bytes
// that match, and the flagged lanes are then read back byte by byte.
#include <immintrin.h>

#include <cstring>

#include "analytics/lumscan_kernels.hpp"

namespace lumora::analytics::lumscan::detail {

namespace {

constexpr std::size_t W = 64;

struct Target {
  __m512i value;    // the needle byte in every byte
  __m512i or_bits;  // 0x20 in every byte when folding a letter, else zero
};

Target make_target(std::uint8_t b, bool fold) {
  return {_mm512_set1_epi32(static_cast<int>(0x01010101u * b)), _mm512_set1_epi32(fold ? 0x20202020 : 0)};
}

// Bit 7 of each byte of the result is set exactly when the byte at p matches the target; all
// other bits are zero.
//   x = (byte | or_bits) ^ target         zero exactly where the byte matches
//   s = (x & 0x7F) + 0x7F                 bit 7 set when x's low seven bits are not all zero;
//                                         no carry leaves a byte (at most 0xFE)
//   flags = ~s & ~x & 0x80                bit 7 set when x is zero
inline __m512i match_flags(const std::uint8_t* p, const Target& t) {
  const __m512i low7 = _mm512_set1_epi32(0x7F7F7F7F);
  const __m512i high = _mm512_set1_epi32(static_cast<int>(0x80808080u));
  // Unaligned load; callers keep p + 63 inside the haystack.
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i x = _mm512_ternarylogic_epi32(v, t.or_bits, t.value, 0x56);  // (a | b) ^ c
  const __m512i s = _mm512_add_epi32(_mm512_and_si512(x, low7), low7);
  return _mm512_ternarylogic_epi32(s, x, high, 0x02);  // ~a & ~b & c
}

// Pushes base + byte index of every flagged byte, ascending. `lanes` marks the 32-bit lanes
// holding a flag.
inline void push_flags(MatchSink& sink, std::size_t base, __m512i flags, __mmask16 lanes,
                       const std::uint8_t* hay, const std::uint8_t* needle, std::size_t m, bool ci) {
  alignas(64) std::uint32_t words[16];
  _mm512_store_si512(words, flags);
  for (unsigned lane_bits = lanes; lane_bits != 0; lane_bits &= lane_bits - 1) {
    const unsigned lane = static_cast<unsigned>(__builtin_ctz(lane_bits));
    for (std::uint32_t w = words[lane]; w != 0; w &= w - 1) {
      const std::size_t p = base + lane * 4 + static_cast<std::size_t>(__builtin_ctz(w)) / 8;
      // Two or more needle bytes: the first two already matched, check the rest.
      if (m == 1 ||
          (ci ? equal_folded(hay + p, needle, 2, m) : std::memcmp(hay + p + 2, needle + 2, m - 2) == 0)) {
        sink_push(sink, p);
      }
    }
  }
}

}  // namespace

void find_all_avx512(const std::uint8_t* hay, std::size_t n, const std::uint8_t* needle, std::size_t m,
                     bool ci, MatchSink& sink) {
  const bool fold0 = ci && is_ascii_letter(needle[0]);
  const std::uint8_t b0 = fold0 ? fold_byte(needle[0]) : needle[0];
  const Target t0 = make_target(b0, fold0);

  if (m == 1) {
    // for each full block: record every byte flagged as b0, no further check
    // remaining (< W) bytes: one by one with the fold rule
    const std::size_t full = n / W * W;
    for (std::size_t i = 0; i < full; i += W) {
      const __m512i f = match_flags(hay + i, t0);
      const __mmask16 lanes = _mm512_test_epi32_mask(f, f);
      if (lanes != 0) push_flags(sink, i, f, lanes, hay, needle, m, ci);
    }
    for (std::size_t i = full; i < n; ++i) {
      if ((ci ? fold_byte(hay[i]) : hay[i]) == b0) sink_push(sink, i);
    }
    return;
  }

  const bool fold1 = ci && is_ascii_letter(needle[1]);
  const Target t1 = make_target(fold1 ? fold_byte(needle[1]) : needle[1], fold1);

  // o = last possible start; block k covers starts kW .. kW+W-1 while k < o/W:
  //   f = flags(bytes kW .. kW+W-1 match b0); if no lane holds one, next block
  //   f &= flags(bytes kW+1 .. kW+W match b1)
  //   for each candidate, lowest first: compare the rest of the needle, record on equality
  // then starts o/W*W .. o one by one. The highest byte loaded is o/W*W <= o < n - 1.
  const std::size_t last = n - m;
  const std::size_t blocks = last / W;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t base = k * W;
    const __m512i f0 = match_flags(hay + base, t0);
    if (_mm512_test_epi32_mask(f0, f0) == 0) continue;
    const __m512i f = _mm512_and_si512(f0, match_flags(hay + base + 1, t1));
    const __mmask16 lanes = _mm512_test_epi32_mask(f, f);
    if (lanes != 0) push_flags(sink, base, f, lanes, hay, needle, m, ci);
  }
  for (std::size_t p = blocks * W; p <= last; ++p) {
    if (ci ? equal_folded(hay + p, needle, 0, m) : std::memcmp(hay + p, needle, m) == 0) sink_push(sink, p);
  }
}

}  // namespace lumora::analytics::lumscan::detail
