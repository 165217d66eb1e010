// Internal to the scanner: the block loop of the 16- and 32-byte kernels, written once. Each kernel
// file includes it and instantiates it with its own block type, so the loop is compiled with that
// file's flags; everything here has internal linkage, so no copy can leak to another file.
#pragma once

#include <cstring>

#include "analytics/lumscan_kernels.hpp"

namespace lumora::analytics::lumscan::detail {
namespace {

// Block must give: W (bytes per block), Vec, splat(byte) and mask(p, target, or_bits), the
// latter one bit per byte of the W at p that equals `target` once `or_bits` is set in it.
template <class Block>
void find_all_blocks(const std::uint8_t* hay, std::size_t n, const std::uint8_t* needle, std::size_t m,
                     bool ci, MatchSink& sink) {
  constexpr std::size_t W = Block::W;
  // A needle byte b is searched as (byte | 0x20) == b | 0x20 when folding a letter, which is
  // exactly "equal or the other case"; every other byte is compared as it is.
  const bool fold0 = ci && is_ascii_letter(needle[0]);
  const std::uint8_t b0 = fold0 ? fold_byte(needle[0]) : needle[0];
  const auto t0 = Block::splat(b0);
  const auto o0 = Block::splat(fold0 ? 0x20 : 0);

  if (m == 1) {
    // for each full block: record every byte equal to b0 straight from the mask
    // remaining (< W) bytes: one by one with the fold rule
    const std::size_t full = n / W * W;
    for (std::size_t i = 0; i < full; i += W) {
      for (std::uint32_t bits = Block::mask(hay + i, t0, o0); bits != 0; bits &= bits - 1) {
        sink_push(sink, i + static_cast<std::size_t>(__builtin_ctz(bits)));
      }
    }
    for (std::size_t i = full; i < n; ++i) {
      if ((ci ? fold_byte(hay[i]) : hay[i]) == b0) sink_push(sink, i);
    }
    return;
  }

  const bool fold1 = ci && is_ascii_letter(needle[1]);
  const std::uint8_t b1 = fold1 ? fold_byte(needle[1]) : needle[1];
  const auto t1 = Block::splat(b1);
  const auto o1 = Block::splat(fold1 ? 0x20 : 0);
  auto rest_matches = [&](std::size_t p, std::size_t from) {
    return ci ? equal_folded(hay + p, needle, from, m)
              : std::memcmp(hay + p + from, needle + from, m - from) == 0;
  };

  // o = last possible start; block k covers starts kW .. kW+W-1 while k < o/W:
  //   c = mask(bytes kW .. kW+W-1 match b0); if none, next block
  //   c &= mask(bytes kW+1 .. kW+W match b1)
  //   for each candidate, lowest first: compare the rest of the needle, record on equality
  // then starts o/W*W .. o one by one. The highest byte loaded is o/W*W <= o < n - 1.
  const std::size_t last = n - m;
  const std::size_t blocks = last / W;
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t base = k * W;
    std::uint32_t c = Block::mask(hay + base, t0, o0);
    if (c == 0) continue;
    c &= Block::mask(hay + base + 1, t1, o1);
    for (; c != 0; c &= c - 1) {
      const std::size_t p = base + static_cast<std::size_t>(__builtin_ctz(c));
      if (rest_matches(p, 2)) sink_push(sink, p);
    }
  }
  for (std::size_t p = blocks * W; p <= last; ++p) {
    if (rest_matches(p, 0)) sink_push(sink, p);
  }
}

}  // namespace
}  // namespace lumora::analytics::lumscan::detail
