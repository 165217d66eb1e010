// The AVX2 pass: finds trigger bytes 32 at a time, then examines them with the shared rules.
#include <immintrin.h>

#include "analytics/ioc_examine.hpp"

namespace lumora::analytics::ioc::detail {
namespace {

// Examines the positions base + k for the set bits k of `mask`, lowest first, skipping those below
// resume (an accepted match may have swallowed them).
template <int Family>
inline void examine_mask(Pass& pass, const std::uint8_t* data, std::size_t base, std::uint64_t mask) {
  while (mask != 0) {
    const std::size_t p = base + static_cast<std::size_t>(_tzcnt_u64(mask));
    mask = _blsr_u64(mask);
    if (p < pass.resume) continue;
    if constexpr (Family == kModeV4) {
      pass.examine_v4(p);
    } else if constexpr (Family == kModeV6) {
      pass.examine_v6(p);
    } else if (data[p] == '.') {
      pass.examine_v4(p);
    } else {
      pass.examine_v6(p);
    }
  }
}

template <int Family>
inline std::uint32_t block_mask(const std::uint8_t* at) {
  // Unaligned load: the caller's bytes need no alignment.
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i hits;
  if constexpr (Family == kModeV4) {
    hits = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'));
  } else if constexpr (Family == kModeV6) {
    hits = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(':'));
  } else {
    hits = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.')),
                           _mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

template <int Family>
void run(Pass& pass, const std::uint8_t* data, std::size_t length) {
  // for each 64-byte stretch (two 32-byte blocks) while one fits:
  //     mask = movemask(block0 == trigger) | movemask(block1 == trigger) << 32
  //            (mode both: (block == '.') | (block == ':'), i.e. both masks merged, so the
  //             positions come out in ascending order whatever their family)
  //     if mask == 0: next stretch                  -- the common case in text and binary
  //     for each set bit k, lowest first: examine base + k unless it lies below resume
  // one more 32-byte block the same way if it fits
  // the tail (length mod 32 bytes) byte by byte, as the scalar pass does
  // Walk-back, forward reading and the noise window read across block borders freely.
  std::size_t base = 0;
  while (base + 64 <= length) {
    const std::uint64_t mask = static_cast<std::uint64_t>(block_mask<Family>(data + base)) |
                               (static_cast<std::uint64_t>(block_mask<Family>(data + base + 32)) << 32);
    if (mask != 0) examine_mask<Family>(pass, data, base, mask);
    base += 64;
  }
  if (base + 32 <= length) {
    const std::uint64_t mask = block_mask<Family>(data + base);
    if (mask != 0) examine_mask<Family>(pass, data, base, mask);
    base += 32;
  }
  for (std::size_t p = base; p < length; ++p) {
    if (p < pass.resume) continue;
    const std::uint8_t c = data[p];
    if ((Family != kModeV6) && c == '.') {
      pass.examine_v4(p);
    } else if ((Family != kModeV4) && c == ':') {
      pass.examine_v6(p);
    }
  }
}

}  // namespace

void extract_ips_avx2(const std::uint8_t* data, std::size_t length, IpMode mode, IpTable& table) {
  Pass pass{data, length, &table};
  if (mode == kModeV4) {
    run<kModeV4>(pass, data, length);
  } else if (mode == kModeV6) {
    run<kModeV6>(pass, data, length);
  } else {
    run<kModeBoth>(pass, data, length);
  }
}

}  // namespace lumora::analytics::ioc::detail
