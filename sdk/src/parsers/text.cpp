/*
 * Byte-level line splitting, UTF-8 validation and white-space trimming over caller-owned bytes;
 * trim_white_space decodes without checks, so it relies on is_valid_utf8 having passed first.
 */
#include "parsers/text.hpp"

#include <cassert>
#include <cstring>

namespace lumora::parsers::text {

RecordRange line_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end) {
  assert(start <= end && end <= len);
  // Out-of-contract calls must still never read outside the data.
  if (end > len) end = len;
  if (start > end) start = end;
  // The start < end guard keeps memchr from being called on an empty range.
  const void* nl = start < end ? std::memchr(data + start, '\n', end - start) : nullptr;
  if (nl == nullptr) return {start, end};
  // end is the newline's absolute offset, so for "ab\ncd" with start 0 the range is {0, 2} and the
  // '\n' itself belongs to no record.
  return {start, static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - data)};
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Leads C0 and C1 could only form overlong two-byte sequences and F5 and above exceed
    // U+10FFFF, so they fall to the else and fail, as do stray continuation bytes 80..BF.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // n - i is at least 1, so this subtraction cannot wrap; E2 as the last byte gives n - i = 1 <=
    // 2 and fails.
    if (n - i <= extra) return false;
    // Only the second byte has a lead-dependent range; later bytes need only the 10xxxxxx pattern.
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at s[i] of valid UTF-8; sets `len` to its byte length.
char32_t decode_at(const unsigned char* s, std::size_t i, std::size_t& len) {
  const unsigned char c = s[i];
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // With valid input a lead below E0 here is C2..DF; C2 A0 gives (2 << 6) | 0x20 = 0xA0.
  if (c < 0xE0) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F);
  }
  if (c < 0xF0) {
    len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
  }
  len = 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) | (char32_t(s[i + 2] & 0x3F) << 6) |
         (s[i + 3] & 0x3F);
}

}  // namespace

std::string_view trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t begin = 0;
  std::size_t end = utf8.size();
  // An all-white-space string ends with begin == end, so the trailing loop never runs and the
  // empty view is returned.
  while (begin < end) {
    std::size_t len;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (s[lead] & 0xC0) == 0x80) --lead;
    std::size_t len;
    if (!is_white_space(decode_at(s, lead, len))) break;
    end = lead;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace lumora::parsers::text
