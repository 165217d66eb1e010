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

// Positions worth examining among the triggers of a block. A '.' can only start an accepted IPv4
// candidate with a digit on both sides (the walk-back needs one before it, and the octet after the
// first dot read needs one); a ':' only with a hex digit or ':' before it (else its walk-back is
// empty). The rules reject every other trigger without touching any state, so leaving them out
// keeps the table exactly the scalar pass's while sparing prose, JSON keys and "kernel:" lines the
// examination. Reads one byte before and one after the block.
template <int Family>
inline std::uint32_t candidate_mask(const std::uint8_t* at) {
  const auto load = [](const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  };
  const auto in_range = [](__m256i x, char low, char span) {
    const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8(low));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(span)), d);
  };
  const __m256i v = load(at);
  const __m256i prev = load(at - 1);
  __m256i keep = _mm256_setzero_si256();
  if constexpr (Family != kModeV6) {
    const __m256i next = load(at + 1);
    const __m256i dots = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'));
    keep = _mm256_and_si256(dots, _mm256_and_si256(in_range(prev, '0', 9), in_range(next, '0', 9)));
  }
  if constexpr (Family != kModeV4) {
    const __m256i colons = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(':'));
    const __m256i lower = _mm256_or_si256(prev, _mm256_set1_epi8(0x20));
    const __m256i v6_set = _mm256_or_si256(_mm256_or_si256(in_range(prev, '0', 9), in_range(lower, 'a', 5)),
                                           _mm256_cmpeq_epi8(prev, _mm256_set1_epi8(':')));
    keep = _mm256_or_si256(keep, _mm256_and_si256(colons, v6_set));
  }
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(keep));
}

constexpr std::size_t kPrefetchAhead = 2048;

template <int Family>
void run(Pass& pass, const std::uint8_t* data, std::size_t length) {
  // first 64 bytes (when they exist), a plain compare per block:
  //     mask = movemask(block == trigger) for two blocks, the second in the high 32 bits
  //            (mode both: (block == '.') | (block == ':'): both masks merged, so positions
  //             come out in ascending order whatever their family)
  // then, while 64 bytes and one more follow:
  //     mask = the same, keeping only triggers with a plausible neighbour (candidate_mask)
  // then the remaining whole 32-byte blocks with the plain compare
  // for every mask: if 0, next stretch (the common case in text and binary); else for each set
  //     bit k, lowest first: examine base + k unless it lies below resume
  // the tail (length mod 32 bytes) byte by byte, as the scalar pass does
  // Walk-back, forward reading and the noise window read across block borders freely.
  std::size_t base = 0;
  if (length >= 64) {
    const std::uint64_t mask = static_cast<std::uint64_t>(block_mask<Family>(data)) |
                               (static_cast<std::uint64_t>(block_mask<Family>(data + 32)) << 32);
    if (mask != 0) examine_mask<Family>(pass, data, 0, mask);
    base = 64;
  }
  // base >= 1 and base + 65 <= length: the byte before and the byte after the pair are inside.
  while (base + 65 <= length) {
    // The hardware prefetcher alone leaves this loop waiting on memory; ask for the bytes a few
    // iterations ahead (only inside the input).
    if (base + kPrefetchAhead < length)
      _mm_prefetch(reinterpret_cast<const char*>(data + base + kPrefetchAhead), _MM_HINT_T0);
    const std::uint64_t mask = static_cast<std::uint64_t>(candidate_mask<Family>(data + base)) |
                               (static_cast<std::uint64_t>(candidate_mask<Family>(data + base + 32)) << 32);
    if (mask != 0) examine_mask<Family>(pass, data, base, mask);
    base += 64;
  }
  while (base + 32 <= length) {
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
  CounterCache counters(table, length);
  Pass pass{data, length, &counters};
  if (mode == kModeV4) {
    run<kModeV4>(pass, data, length);
  } else if (mode == kModeV6) {
    run<kModeV6>(pass, data, length);
  } else {
    run<kModeBoth>(pass, data, length);
  }
}

}  // namespace lumora::analytics::ioc::detail
