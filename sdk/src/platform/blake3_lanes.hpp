// Internal to the BLAKE3 vector kernels: the lane loop, the message transposition and the round
// function, written once over compiler vectors. Each kernel file (blake3_avx2.cpp,
// blake3_avx512.cpp) includes this header and instantiates it with its own lane traits, so the loop
// is compiled with that file's target flags and inlines that instruction set's operations;
// everything here has internal linkage, so no copy can leak into portable code. Include it from
// nowhere else. Same contract as Kernel::hash_many: no errors, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/blake3.hpp"

namespace lumora::platform::blake3_detail {
namespace {

// L::V is one 32-bit word of each of kLanes<L> lanes, as a compiler vector (+, ^, >>, << act lane
// by lane; each kernel file's flags decide the instructions).
template <class L>
inline constexpr std::size_t kLanes = sizeof(typename L::V) / 4;

template <class V>
[[gnu::always_inline]] inline V splat(std::uint32_t x) {
  return V{} + x;
}

// The rotation as two shifts and an or, which compilers turn into one rotate instruction where the
// instruction set has one.
template <int N, class V>
[[gnu::always_inline]] inline V rotr_shifts(V x) {
  return (x >> N) | (x << (32 - N));
}

// Each word rotated right by N: the kernel's own L::rotr<N> where it has a cheaper form, else the
// shifts.
template <class L, int N>
[[gnu::always_inline]] inline typename L::V rotr(typename L::V x) {
  if constexpr (requires { L::template rotr<N>(x); }) {
    return L::template rotr<N>(x);
  } else {
    return rotr_shifts<N>(x);
  }
}

// Interleave the 32-bit (Words 1) or 64-bit (Words 2) units of the low (Hi false) or high halves
// of each 128-bit lane of a and b, as unpacklo/unpackhi do; element j of the result comes from
// lane j/4, unit k = j%4/Words of it, from a when k is even, else from b.
template <int Words, bool Hi, class V, std::size_t... J>
[[gnu::always_inline]] inline V unpack(V a, V b, std::index_sequence<J...>) {
  constexpr std::size_t n = sizeof(V) / 4;
  return __builtin_shufflevector(
      a, b,
      (J / 4 * 4 + (Hi ? 2 : 0) + J % 4 / (2 * Words) * Words + J % Words + (J % 4 / Words % 2 ? n : 0))...);
}

// Four rows of 32-bit words: transposes each 128-bit lane as a 4x4 matrix.
template <class V>
[[gnu::always_inline]] inline void transpose4_lanes(V& x0, V& x1, V& x2, V& x3) {
  constexpr auto idx = std::make_index_sequence<sizeof(V) / 4>{};
  const V t0 = unpack<1, false>(x0, x1, idx);
  const V t1 = unpack<1, true>(x0, x1, idx);
  const V t2 = unpack<1, false>(x2, x3, idx);
  const V t3 = unpack<1, true>(x2, x3, idx);
  x0 = unpack<2, false>(t0, t2, idx);
  x1 = unpack<2, true>(t0, t2, idx);
  x2 = unpack<2, false>(t1, t3, idx);
  x3 = unpack<2, true>(t1, t3, idx);
}

// Block `offset` of kLanes inputs as sixteen word vectors, m[w] lane i = word w of input i. With
// N = kLanes, in 16 / N passes p:
//   row i = words pN .. pN+N-1 of input i (one unaligned load)
//   transpose each 128-bit lane of every group g of four rows: a[g][j] lane L then holds word
//     pN+4L+j of inputs 4g .. 4g+3
//   m[pN+4L+j] = lane L of a[0][j], a[1][j], ..., a[N/4-1][j]: L::transpose_blocks
template <class L>
[[gnu::always_inline]] inline void load_transposed(const std::uint8_t* const* inputs, std::size_t offset,
                                                   typename L::V m[16]) {
  using V = typename L::V;
  constexpr std::size_t N = kLanes<L>;
  for (std::size_t p = 0; p < 16 / N; ++p) {
    V r[N];
    for (std::size_t i = 0; i < N; ++i) std::memcpy(&r[i], inputs[i] + offset + 4 * N * p, sizeof(V));
    for (std::size_t g = 0; g < N; g += 4) transpose4_lanes(r[g], r[g + 1], r[g + 2], r[g + 3]);
    L::transpose_blocks(r, m + N * p);
  }
  for (std::size_t i = 0; i < N; ++i) __builtin_prefetch(inputs[i] + offset + 256);
}

// Group I of step Step is (a, b, c, d) = (I, kB, kC, kD): step 0 the columns (i, 4+i, 8+i, 12+i),
// step 1 the diagonals (i, 4+(i+1)%4, 8+(i+2)%4, 12+(i+3)%4).
template <int Step, int I>
inline constexpr int kB = 4 + (I + Step) % 4;
template <int Step, int I>
inline constexpr int kC = 8 + (I + 2 * Step) % 4;
template <int Step, int I>
inline constexpr int kD = 12 + (I + 3 * Step) % 4;

// G on group I of one step of round R, x and y the message words the schedule gives the group:
//   a += m[x] + b;  d = (d ^ a) >>> 16;  c += d;  b = (b ^ c) >>> 12;
//   a += m[y] + b;  d = (d ^ a) >>> 8;   c += d;  b = (b ^ c) >>> 7
// Issued one group after the other: the processor overlaps the four independent chains by itself,
// while interleaving them in the code keeps four temporaries live at every rotation, which with
// 16 state words overflows AVX2's 16 registers into stack traffic on the critical path. The
// message words stay in memory and are read as operands of the additions.
template <class L, std::size_t R, int Step, int I>
[[gnu::always_inline]] inline void g(typename L::V* v, const typename L::V* m) {
  constexpr auto& s = kSchedule[R];
  typename L::V &a = v[I], &b = v[kB<Step, I>], &c = v[kC<Step, I>], &d = v[kD<Step, I>];
  a = a + m[s[8 * Step + 2 * I]] + b;
  d = rotr<L, 16>(d ^ a);
  c = c + d;
  b = rotr<L, 12>(b ^ c);
  a = a + m[s[8 * Step + 2 * I + 1]] + b;
  d = rotr<L, 8>(d ^ a);
  c = c + d;
  b = rotr<L, 7>(b ^ c);
}

// One round: G on the four columns, then on the four diagonals.
template <class L, std::size_t R>
[[gnu::always_inline]] inline void round(typename L::V* v, const typename L::V* m) {
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (g<L, R, 0, I>(v, m), ...);
    (g<L, R, 1, I>(v, m), ...);
  }
  (std::make_integer_sequence<int, 4>{});
}

// L gives V, transpose_blocks (see load_transposed) and, where it beats two shifts and an or,
// rotr<N>(x) (each word rotated right by N, for some of 16, 12, 8 and 7).
//
// Lane i carries input i through its whole chain of blocks:
//   h = key in every lane
//   for each block b:
//     m = block b of every input, word by word (load_transposed)
//     v = h, IV[0..3], counter lo/hi per lane, block length, flags (+ start/end on first/last)
//     seven rounds of column and diagonal quarter rounds over v, with the message schedule
//     h = v[0..7] ^ v[8..15]
//   transpose h back into one 32-byte chaining value per input
template <class L>
void hash_lanes(const std::uint8_t* const* inputs, std::size_t blocks, const std::uint32_t key[8],
                std::uint64_t counter, bool increment_counter, std::uint8_t flags, std::uint8_t flags_start,
                std::uint8_t flags_end, std::uint8_t* out) {
  using V = typename L::V;
  constexpr std::size_t N = kLanes<L>;
  V h[8];
  for (int w = 0; w < 8; ++w) h[w] = splat<V>(key[w]);
  std::uint32_t lo[N], hi[N];
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint64_t ctr = counter + (increment_counter ? std::uint64_t(i) : 0);
    lo[i] = std::uint32_t(ctr);
    hi[i] = std::uint32_t(ctr >> 32);
  }
  V ctr_lo, ctr_hi;
  std::memcpy(&ctr_lo, lo, sizeof(V));
  std::memcpy(&ctr_hi, hi, sizeof(V));
  const V block_len = splat<V>(kBlockLen);
  for (std::size_t blk = 0; blk < blocks; ++blk) {
    std::uint8_t f = flags;
    if (blk == 0) f |= flags_start;
    if (blk + 1 == blocks) f |= flags_end;
    V m[16];
    load_transposed<L>(inputs, blk * kBlockLen, m);
    V v[16];
    for (int w = 0; w < 8; ++w) v[w] = h[w];
    for (int w = 0; w < 4; ++w) v[8 + w] = splat<V>(kIv[w]);
    v[12] = ctr_lo;
    v[13] = ctr_hi;
    v[14] = block_len;
    v[15] = splat<V>(f);
    round<L, 0>(v, m);
    round<L, 1>(v, m);
    round<L, 2>(v, m);
    round<L, 3>(v, m);
    round<L, 4>(v, m);
    round<L, 5>(v, m);
    round<L, 6>(v, m);
    for (int w = 0; w < 8; ++w) h[w] = v[w] ^ v[w + 8];
  }
  std::uint32_t words[8][N];
  for (int w = 0; w < 8; ++w) std::memcpy(words[w], &h[w], sizeof(V));
  for (std::size_t i = 0; i < N; ++i)
    for (int w = 0; w < 8; ++w) std::memcpy(out + 32 * i + 4 * w, &words[w][i], 4);
}

// The batch function of a kernel: kLanes inputs at a time, the rest handed to `narrower`.
template <class L>
void hash_many_lanes(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                     std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out,
                     const Kernel& narrower) {
  constexpr std::size_t N = kLanes<L>;
  while (num_inputs >= N) {
    hash_lanes<L>(inputs, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
    inputs += N;
    num_inputs -= N;
    if (increment_counter) counter += N;
    out += N * 32;
  }
  narrower.hash_many(inputs, num_inputs, blocks, key, counter, increment_counter, flags, flags_start,
                     flags_end, out);
}

}  // namespace
}  // namespace lumora::platform::blake3_detail
