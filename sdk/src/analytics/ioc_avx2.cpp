// The AVX2 pass: classifies 64-byte strides into masks, keeps the triggers that can start an
// address, then examines them with the shared rules.
#include <immintrin.h>

#include <algorithm>

#include "analytics/ioc_examine.hpp"

namespace lumora::analytics::ioc::detail {
namespace {

// 0xFF in each byte of v from `low` to `low + span`, else 0.
inline __m256i in_range(__m256i v, char low, char span) {
  const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(low));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(span)), d);
}

// 0xFF in each byte of v that is a hex digit, in either case, else 0.
inline __m256i hex_digits(__m256i v) {
  return _mm256_or_si256(in_range(v, '0', 9), in_range(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), 'a', 5));
}

// How many of the 16 bytes before `before` and the 16 bytes at `after` count as binary in the noise
// test, both halves classified in one vector. Text is 0x20-0x7E (as signed bytes: above 31 and not
// 127) or TAB, LF, CR (a table lookup, for bytes below 16 only).
inline unsigned binary_count(const std::uint8_t* before, const std::uint8_t* after) {
  const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(after),
                                        reinterpret_cast<const __m128i*>(before - 16));
  const __m256i printable = _mm256_andnot_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)),
                                                _mm256_cmpgt_epi8(v, _mm256_set1_epi8(31)));
  const __m256i spacing = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0,  //
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, 0, 0, -1, 0, 0);
  const __m256i control_text =
      _mm256_and_si256(_mm256_shuffle_epi8(spacing, v), _mm256_cmpgt_epi8(_mm256_set1_epi8(16), v));
  const auto text =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(printable, control_text)));
  return 32 - static_cast<unsigned>(__builtin_popcount(text));
}

// Pass::accept with the noise window counted by two vector compares when it is not clipped. The
// match itself is digits, hex letters, dots and colons, none of them binary, so only the 16 bytes
// on each side can count.
// A noise window that reaches past an open edge of the pass's window stops at the trigger p.
inline void accept_match(Pass& pass, const std::uint8_t* data, std::size_t p, std::size_t start,
                         std::size_t end, const IpKey& key) {
  if (start < 16 || pass.length - end < 16 || (end - start < 3 && data[start] == ':')) {
    if (!pass.accept(start, end, key)) pass.stop(p);
    return;
  }
  pass.resume = end;
  // In range: the 16 bytes on each side lie inside the window (tested above).
  const unsigned binary = binary_count(data + start, data + end);
  pass.counters->add(key, binary * 100 > static_cast<unsigned>(end - start + 32) * 35);
}

// For each dotted quad of octets 1 to 3 digits long (81 patterns, indexed by the lengths minus one
// in base 3, first octet lowest), a shuffle of the text's first 16 bytes that puts octet k's digits
// into bytes 4k to 4k + 2 of a vector, right-aligned as hundreds, tens and ones; missing digits
// and byte 4k + 3 come out as 0.
struct OctetGather {
  alignas(16) std::int8_t mask[81][16];
};

constexpr OctetGather make_octet_gather() {
  OctetGather t{};
  for (unsigned pattern = 0; pattern < 81; ++pattern) {
    unsigned from = 0;  // the octet's first digit in the text
    unsigned rest = pattern;
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned len = rest % 3 + 1;
      rest /= 3;
      for (unsigned b = 0; b < 4; ++b) t.mask[pattern][4 * k + b] = -1;
      for (unsigned d = 0; d < len; ++d)
        t.mask[pattern][4 * k + 3 - len + d] = static_cast<std::int8_t>(from + d);
      from += len + 1;  // the digits and the dot after them
    }
  }
  return t;
}

constexpr OctetGather kOctetGatherTable = make_octet_gather();
const __m128i* const kOctetGather = reinterpret_cast<const __m128i*>(kOctetGatherTable.mask);

// An IPv4 candidate read from the 32 bytes [p - 4, p + 28) with vector compares instead of the byte
// loops: the walk-back, the dot count and the octets come from the digit and dot masks of that window,
// and the octets are summed without a branch per digit. It gives examine_v4's outcome; whatever the
// window cannot decide (a digit run of 4+ bytes before the trigger, an octet of 4+ digits, the
// input's edges) goes to examine_v4 itself.
inline void examine_v4_window(Pass& pass, const std::uint8_t* data, std::size_t p) {
  if (p < 4 || pass.length - p < 28) {
    pass.examine_v4(p);
    return;
  }
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + p - 4));
  const auto digits = static_cast<std::uint32_t>(_mm256_movemask_epi8(in_range(w, '0', 9)));
  const auto dots =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(w, _mm256_set1_epi8('.'))));

  // Window byte 4 is the trigger; the first octet is the digit run just below it.
  const std::uint32_t non_digits_before = ~digits & 0xFu;
  if (non_digits_before == 0) {
    pass.examine_v4(p);
    return;
  }
  const unsigned before_run = 31u - static_cast<unsigned>(__builtin_clz(non_digits_before));
  const unsigned first_len = 3 - before_run;
  if (first_len == 0) return;
  const std::size_t start = p - first_len;
  if (start < pass.resume) return;
  // Bytes are read from the input again rather than from a copy of the vector on the stack: a
  // byte load from a fresh 32-byte store may have to wait for the store to complete. The window
  // [p - 4, p + 28) lies inside the input (checked above).
  const std::uint8_t* window = data + p - 4;
  if (is_class(window[before_run], kLetter)) return;

  // The window's last byte is p + 27, beyond the longest text that can still be accepted here
  // (3 digits, then ".255.255.255" from p, and its terminator at p + 12), so `other` is never empty
  // when the octets are short enough.
  const std::uint32_t other = ~(digits | dots) & 0xFFFFFFF0u;
  if (other == 0) {
    pass.examine_v4(p);
    return;
  }
  const unsigned end = static_cast<unsigned>(__builtin_ctz(other));
  std::uint32_t run_dots = dots & static_cast<std::uint32_t>((std::uint64_t{1} << end) - 1) & 0xFFFFFFF0u;
  // Fewer than 3 dots never complete an address; a 4th one rejects.
  if (__builtin_popcount(run_dots) != 3) return;
  run_dots &= run_dots - 1;
  const auto second = static_cast<unsigned>(__builtin_ctz(run_dots));
  run_dots &= run_dots - 1;
  const auto third = static_cast<unsigned>(__builtin_ctz(run_dots));
  // Octet lengths; the first one is 1 to 3 by construction.
  const unsigned len1 = second - 5;
  const unsigned len2 = third - second - 1;
  const unsigned len3 = end - third - 1;
  if (len1 - 1 > 2 || len2 - 1 > 2 || len3 - 1 > 2) {
    // An empty octet rejects wherever it lies; a long one (leading zeros) is the byte loop's.
    if (len1 == 0 || len2 == 0 || len3 == 0) return;
    pass.examine_v4(p);
    return;
  }
  // The text [start, start + 15) at most, read again from the input: it lies inside the window.
  const __m128i text =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + start)), _mm_set1_epi8('0'));
  const unsigned pattern = (first_len - 1) + 3 * (len1 - 1) + 9 * (len2 - 1) + 27 * (len3 - 1);
  const __m128i gathered = _mm_shuffle_epi8(text, kOctetGather[pattern]);
  // Per octet: 100 x hundreds + 10 x tens, and the ones; then their sum in each 32-bit lane.
  const __m128i pairs = _mm_maddubs_epi16(gathered, _mm_set1_epi32(0x00010A64));
  const __m128i octets = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  const bool too_big = _mm_movemask_epi8(_mm_cmpgt_epi32(octets, _mm_set1_epi32(255))) != 0;
  // The low byte of each lane, first octet highest.
  const auto value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(
      _mm_shuffle_epi8(octets, _mm_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
  if (too_big || is_class(window[end], kLetter)) return;
  accept_match(pass, data, p, start, p - 4 + end, IpKey{0, value, false});
}

// Bit k set when the byte at + k is a hex digit or ':'.
inline std::uint32_t v6_set_mask(const std::uint8_t* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i set = _mm256_or_si256(hex_digits(v), _mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(set));
}

// The key of an accepted IPv6 text in the 64-byte window at w, all groups at once: bit k of `ends`
// marks the last digit of a text group (at most 8 of them); the first `head` groups stand before
// the '::', which stands for `zeros` zero groups.
//
//   lane k = the 4 bytes ending at text group k's last digit (a gather); lanes past the last group
//            read the 4 bytes ending at the trigger, a ':'
//   keep each lane's trailing hex digits, the group itself (at most 4 digits: more were rejected)
//   value = their nibbles, the last digit lowest: (c & 0xF) + 9 * (c >> 6 & 1) per byte, packed
//           by two multiply-adds
//   key group s = text group s before the '::', zero for what it stands for, text group s - zeros
//           after it; lane 7 - s holds it, so that packing to 16 bits gives each half in order
inline IpKey v6_key(const std::uint8_t* w, std::uint64_t ends, unsigned head, unsigned zeros) {
  int at[8];
  for (unsigned k = 0; k < 8; ++k) {
    at[k] = ends != 0 ? static_cast<int>(_tzcnt_u64(ends)) - 3 : 16 - 3;
    ends = _blsr_u64(ends);
  }
  const __m256i offsets = _mm256_setr_epi32(at[0], at[1], at[2], at[3], at[4], at[5], at[6], at[7]);
  // In the input: a group's last digit lies at 1 to 62 in the window, which starts 16 bytes before
  // the trigger at p >= 20, and 4 bytes reach back from it.
  const __m256i x = _mm256_i32gather_epi32(reinterpret_cast<const int*>(w), offsets, 1);
  __m256i group = hex_digits(x);
  // A byte stays when it and every byte after it in its lane are hex digits.
  group =
      _mm256_and_si256(group, _mm256_or_si256(_mm256_srli_epi32(group, 8), _mm256_set1_epi32(-0x1000000)));
  group = _mm256_and_si256(group, _mm256_or_si256(_mm256_srli_epi32(group, 16), _mm256_set1_epi32(-0x10000)));
  const __m256i letter = _mm256_and_si256(_mm256_srli_epi16(x, 6), _mm256_set1_epi8(1));
  const __m256i nibbles =
      _mm256_and_si256(group, _mm256_add_epi8(_mm256_and_si256(x, _mm256_set1_epi8(0x0F)),
                                              _mm256_or_si256(letter, _mm256_slli_epi16(letter, 3))));
  const __m256i values = _mm256_madd_epi16(_mm256_maddubs_epi16(nibbles, _mm256_set1_epi32(0x01100110)),
                                           _mm256_set1_epi32(0x00010100));
  const __m256i slot = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i before = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(head)), slot);
  const __m256i after = _mm256_cmpgt_epi32(slot, _mm256_set1_epi32(static_cast<int>(head + zeros) - 1));
  const __m256i from =
      _mm256_blendv_epi8(_mm256_sub_epi32(slot, _mm256_set1_epi32(static_cast<int>(zeros))), slot, before);
  const __m256i placed =
      _mm256_and_si256(_mm256_permutevar8x32_epi32(values, from), _mm256_or_si256(before, after));
  const __m256i packed = _mm256_packus_epi32(placed, placed);
  return IpKey{static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_extracti128_si256(packed, 1))),
               static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm256_castsi256_si128(packed))), true};
}

// Bit k set when the byte at + k is ':'.
inline std::uint32_t colon_bits(const std::uint8_t* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':'))));
}

// The reading part of examine_v6_window (below), out of line: most candidates are rejected before it.
[[gnu::noinline]] void read_v6_window(Pass& pass, const std::uint8_t* data, std::size_t p) {
  const std::uint8_t* w = data + p - 16;
  const std::uint64_t set = std::uint64_t{v6_set_mask(w)} | std::uint64_t{v6_set_mask(w + 32)} << 32;
  const std::uint64_t below = ~set & 0xFFFFu;
  const std::uint64_t above = ~set & (~std::uint64_t{0} << 17);
  if (below == 0 || above == 0) {
    pass.examine_v6(p);
    return;
  }
  const std::uint64_t colons = std::uint64_t{colon_bits(w)} | std::uint64_t{colon_bits(w + 32)} << 32;
  const auto rs = static_cast<unsigned>(64 - __builtin_clzll(below));
  const auto re = static_cast<unsigned>(__builtin_ctzll(above));
  const std::uint64_t run_colons = colons & _bzhi_u64(~std::uint64_t{0}, re) & (~std::uint64_t{0} << rs);
  const bool opening = ((run_colons >> rs) & 1) != 0;
  if ((run_colons & (run_colons >> 1)) == 0 && !opening && __builtin_popcountll(run_colons) < 7) return;
  if (rs == 16) return;  // the byte before the trigger is outside the set: no run
  pass.last_colon = p;
  const std::size_t start = p - 16 + rs;
  if (start < pass.resume || is_class(w[rs - 1], kLetter)) return;

  // The reading covers the whole run when it accepts, so the run's masks decide it at once:
  // groups are the stretches of hex digits, each '::' is a colon opening the run or a colon right
  // after another one (the opening "::" counts once).
  const std::uint64_t hex = set & ~colons & _bzhi_u64(~std::uint64_t{0}, re) & (~std::uint64_t{0} << rs);
  const std::uint64_t open = run_colons & (std::uint64_t{1} << rs);
  const std::uint64_t gaps = open | (run_colons & run_colons << 1 & ~(open << 1));
  const std::uint64_t starts = hex & ~(hex << 1);
  const std::uint64_t ends = hex & ~(hex >> 1);  // each group's last digit
  const auto n = static_cast<unsigned>(__builtin_popcountll(starts));
  const bool five_digits = (hex & hex >> 1 & hex >> 2 & hex >> 3 & hex >> 4) != 0;
  // A second '::' rejects; without '::' exactly 8 groups, with it at most 7 ('::' stands for one
  // zero group at least); no letter after the text. (Two colons at least is already certain: the
  // trigger, which has a byte of the run before it, and a '::' or 6 more, as tested above.)
  if (five_digits || __builtin_popcountll(gaps) > 1 || (gaps != 0 ? n > 7 : n != 8) ||
      is_class(w[re], kLetter))
    return;
  const unsigned head = gaps != 0 ? static_cast<unsigned>(__builtin_popcountll(starts & (gaps - 1))) : n;
  accept_match(pass, data, p, start, p - 16 + re, v6_key(w, ends, head, 8 - n));
}

// An IPv6 candidate can only be accepted when its run of hex digits and colons holds a '::' (two
// colons in a row, or a colon that begins the run) or at least 7 colons for 8 groups, and the
// reading of an accepted one covers its whole run, at most kLongestV6Run bytes. The common rejects
// (times like 12:34:56) are settled from the masks of [p - 16, p + 16) by the colon count alone;
// when the run lies in the 64 bytes [p - 16, p + 48), their masks decide the rest without a loop
// over the groups. Whatever the window cannot hold goes to examine_v6. Same outcome as
// examine_v6: the walk-back's start is the run's first byte, and the reading stops inside the run
// only to reject.
//
//   set, colons = masks of the window (bit 16 is the trigger); run = [rs, re) around bit 16
//   reject without reading unless the run has '::' or 7 colons
//   start = rs; reject when rs = 16 (no run before the trigger), below resume, or after a letter
//   groups = stretches of hex digits in the run; '::' = an opening colon or a colon after a colon
//   reject 5 digits in a row, a second '::', a letter after the run, and group counts other than
//       8 without '::' or 0 to 7 with it
//   key (v6_key, all groups at once): text group j before the '::', zero where '::' stands,
//       then the text group j - (8 - groups)
//   accept as examine_v6 does; the noise window by vector compares (accept_match)
inline void examine_v6_window(Pass& pass, const std::uint8_t* data, std::size_t p) {
  if (p < 20 || pass.length - p < 48) {
    pass.examine_v6(p);
    return;
  }
  // The quick test on [p - 16, p + 16): a run inside it without '::' and with fewer than 7 colons.
  const std::uint32_t set = v6_set_mask(data + p - 16);  // bit 16 is the trigger
  const std::uint32_t below = ~set & 0xFFFFu;
  const std::uint32_t above = ~set & 0xFFFE0000u;
  if (below != 0 && above != 0) {
    const unsigned run_start = 32u - static_cast<unsigned>(__builtin_clz(below));
    const unsigned run_end = static_cast<unsigned>(__builtin_ctz(above));
    const std::uint32_t run_colons =
        colon_bits(data + p - 16) &
        static_cast<std::uint32_t>((std::uint64_t{1} << run_end) - (std::uint64_t{1} << run_start));
    const bool double_colon = (run_colons & (run_colons >> 1)) != 0 || ((run_colons >> run_start) & 1) != 0;
    if (!double_colon && __builtin_popcount(run_colons) < 7) return;
  }
  read_v6_window(pass, data, p);
}

// Examines the positions base + k for the set bits k of `mask`, lowest first, skipping those below
// resume (an accepted match may have swallowed them), until an examination stops (Pass::stopped).
template <int Family>
inline void examine_mask(Pass& pass, const std::uint8_t* data, std::size_t base, std::uint64_t mask) {
  // Positions below resume are dropped all at once after each acceptance instead of one test per
  // bit: an accepted IPv4 text holds three dots, an IPv6 text several colons.
  const auto below_resume = [&]() -> std::uint64_t {
    const std::size_t ahead = std::max(pass.resume, base) - base;
    return _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(std::min<std::size_t>(ahead, 64)));
  };
  mask &= ~below_resume();
  while (mask != 0) {
    const auto k = static_cast<unsigned>(_tzcnt_u64(mask));
    const std::size_t p = base + k;
    mask = _blsr_u64(mask);
    const std::size_t resume = pass.resume;
    if constexpr (Family == kModeV4) {
      examine_v4_window(pass, data, p);
    } else if constexpr (Family == kModeV6) {
      examine_v6_window(pass, data, p);
    } else if (data[p] == '.') {
      examine_v4_window(pass, data, p);
    } else {
      examine_v6_window(pass, data, p);
    }
    if (pass.stopped != Pass::kNone) return;
    if (pass.resume != resume) mask &= ~below_resume();
  }
}

// One bit per byte of a 64-byte stride, bit k for the byte at base + k.
struct StrideMasks {
  std::uint64_t digit;   // '0'-'9'
  std::uint64_t dot;     // '.'
  std::uint64_t colon;   // ':'
  std::uint64_t v6_set;  // hex digits and ':', the bytes an IPv6 walk-back passes over
};

inline StrideMasks classify_stride(const std::uint8_t* at) {
  const auto bits = [](__m256i lo, __m256i hi) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(lo))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32;
  };
  const __m256i v[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32))};
  __m256i digit[2], dot[2], colon[2], set[2];
  for (int h = 0; h < 2; ++h) {
    digit[h] = in_range(v[h], '0', 9);
    dot[h] = _mm256_cmpeq_epi8(v[h], _mm256_set1_epi8('.'));
    colon[h] = _mm256_cmpeq_epi8(v[h], _mm256_set1_epi8(':'));
    set[h] = _mm256_or_si256(hex_digits(v[h]), colon[h]);
  }
  return {bits(digit[0], digit[1]), bits(dot[0], dot[1]), bits(colon[0], colon[1]), bits(set[0], set[1])};
}

// The class bits of the bytes just before and just after a stride (0 or 1 each): the neighbours
// of its first and last byte.
struct Neighbours {
  std::uint64_t digit_before;
  std::uint64_t set_before;
  std::uint64_t digit_after;
};

// Positions worth examining among the triggers of a stride. Every position left out is one the
// rules reject without touching any state, so the table stays exactly the scalar pass's while
// versions ("5.0", "537.36"), fractions of seconds and JSON keys are never examined.
// - '.': a digit before it (else the walk-back is empty) and a digit after it; and the octet after
//   it must end at a second dot, since the trigger is the first dot read: a dot 2 to 4 bytes on,
//   or 4 digits (leading zeros) first. Bytes past the stride count as anything.
// - ':': a hex digit or ':' before it (else the walk-back is empty), and only the first such colon
//   of its run within the stride. All colons of one run have the run's first byte as their
//   walk-back start, hence one candidate and one outcome (no '.' lies between them): once the first
//   is examined, the others are rejected, or lie below resume. A run that began in the stride before
//   has its first colon here examined again, to the same outcome.
template <int Family>
inline std::uint64_t stride_candidates(const StrideMasks& m, const Neighbours& n) {
  std::uint64_t keep = 0;
  if constexpr (Family != kModeV6) {
    const std::uint64_t digit_before = m.digit << 1 | n.digit_before;
    const std::uint64_t digit_after = m.digit >> 1 | n.digit_after << 63;
    const std::uint64_t past_stride = ~std::uint64_t{0} << 60;
    const std::uint64_t second_dot =
        m.dot >> 2 | m.dot >> 3 | m.dot >> 4 | (m.digit >> 2 & m.digit >> 3 & m.digit >> 4) | past_stride;
    keep = m.dot & digit_before & digit_after & second_dot;
  }
  if constexpr (Family != kModeV4) {
    const std::uint64_t colons = m.colon & (m.v6_set << 1 | n.set_before);
    // A carry from each run's first byte (the stride's first byte counts as one) runs through the
    // run's bytes and stops at its first candidate colon, a hole in the sum's operand.
    const std::uint64_t run_starts = m.v6_set & ~(m.v6_set << 1);
    keep |= ((m.v6_set & ~colons) + run_starts) & colons;
  }
  return keep;
}

constexpr std::size_t kPrefetchAhead = 2048;
constexpr std::size_t kBatchStrides = 16;

// One trigger position examined on its own, as the scalar pass does.
template <int Family>
inline void examine_one(Pass& pass, std::size_t p) {
  if (p < pass.resume) return;
  const std::uint8_t c = pass.data[p];
  if ((Family != kModeV6) && c == '.') {
    pass.examine_v4(p);
  } else if ((Family != kModeV4) && c == ':') {
    pass.examine_v6(p);
  }
}

// Examines the triggers at [from, to) of the pass's window; returns `to`, or the trigger it
// stopped at.
template <int Family>
std::size_t run(Pass& pass, std::size_t from, std::size_t to) {
  // position 0 (no byte before it for the neighbour test) on its own
  // while a stride of 64 bytes and one more byte follow within the window, below `to`:
  //     for a batch of up to 16 strides:
  //         masks of digits, dots, colons and IPv6 set bytes (classify_stride), each stride's
  //         neighbours taken from the stride before (and the byte after it)
  //         candidates = triggers that pass the neighbour tests (stride_candidates)
  //             (mode both: '.' and ':' merged, so positions come out in ascending order whatever
  //              their family)
  //     then for each stride of the batch, each candidate bit k, lowest first: examine base + k
  //     unless it lies below resume
  // the rest of [from, to) byte by byte
  // Walk-back, forward reading and the noise window read across block borders freely, within the
  // window; what would reach past an open edge of the window stops the run.
  const std::uint8_t* data = pass.data;
  const std::size_t length = pass.length;
  std::size_t base = from;
  if (base == 0 && base < to) {
    examine_one<Family>(pass, 0);
    if (pass.stopped != Pass::kNone) return pass.stopped;
    base = 1;
  }
  // base >= 1 and base + 65 <= length: the byte before and the byte after the stride are inside.
  // The byte before a stride is the last one of the stride before; at the start, read it (base is
  // 0 only when there is no stride to examine).
  const std::uint8_t first_before = base > 0 ? kBytes.cls[data[base - 1]] : 0;
  std::uint64_t digit_before = (first_before & kDigit) != 0 ? 1 : 0;
  std::uint64_t set_before = (first_before & (kHex | kColon)) != 0 ? 1 : 0;
  while (base + 64 <= to && base + 65 <= length) {
    // The candidates of a batch of strides are found first, without a branch on what they hold,
    // and examined after: a branch taken on each stride's mask as soon as it is known would be
    // mispredicted about once per line of text, each time after the mask's whole computation.
    const std::size_t strides = std::min({kBatchStrides, (to - base) / 64, (length - 1 - base) / 64});
    std::uint64_t masks[kBatchStrides];
    for (std::size_t i = 0; i < strides; ++i) {
      const std::uint8_t* at = data + base + 64 * i;
      // The hardware prefetcher alone leaves this loop waiting on memory; ask for the bytes a few
      // iterations ahead (only inside the window).
      if (base + 64 * i + kPrefetchAhead < length)
        _mm_prefetch(reinterpret_cast<const char*>(at + kPrefetchAhead), _MM_HINT_T0);
      const StrideMasks m = classify_stride(at);
      // In range: the stride's end lies below length.
      const std::uint8_t after = kBytes.cls[at[64]];
      const Neighbours n{digit_before, set_before, (after & kDigit) != 0 ? 1u : 0u};
      masks[i] = stride_candidates<Family>(m, n);
      digit_before = m.digit >> 63;
      set_before = m.v6_set >> 63;
    }
    for (std::size_t i = 0; i < strides; ++i) {
      if (masks[i] == 0) continue;
      examine_mask<Family>(pass, data, base + 64 * i, masks[i]);
      if (pass.stopped != Pass::kNone) return pass.stopped;
    }
    base += 64 * strides;
  }
  for (std::size_t p = base; p < to; ++p) {
    examine_one<Family>(pass, p);
    if (pass.stopped != Pass::kNone) return pass.stopped;
  }
  return to;
}

std::size_t scan_window(Pass& pass, std::size_t from, std::size_t to, IpMode mode) {
  if (mode == kModeV4) return run<kModeV4>(pass, from, to);
  if (mode == kModeV6) return run<kModeV6>(pass, from, to);
  return run<kModeBoth>(pass, from, to);
}

}  // namespace

void extract_ips_avx2(ByteSource& source, IpMode mode, const StreamShape& shape, std::size_t from,
                      std::size_t to, PassState& state, IpTable& table) {
  stream_extract(source, mode, shape, from, to, state, table, scan_window);
}

}  // namespace lumora::analytics::ioc::detail
