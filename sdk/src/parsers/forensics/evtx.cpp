/*
 * Finds EVTX chunks and reads two fields from an event record header. evtx_record_range ignores
 * the data and maps any position to the chunk it falls in after the file header. evtx_parse
 * decodes little-endian values at fixed offsets.
 */
#include "parsers/forensics/evtx.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace lumora::parsers::forensics::evtx {

namespace {

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starting from byte 7 and shifting left leaves byte 0 as the least significant.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

bool evtx_detect(std::span<const std::uint8_t> sample) {
  static constexpr std::uint8_t kSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0};
  return sample.size() >= 8 && std::memcmp(sample.data(), kSignature, 8) == 0;
}

RecordRange evtx_record_range(const std::uint8_t*, std::size_t len, std::size_t start, std::size_t) {
  // For start 70,000: b is 65,536 and the range is (69,632, 135,168), clipped to len.
  // saturating_add stops the sums from wrapping near the size_t maximum.
  const std::size_t b = start - start % kChunkSize;
  return {saturating_add(b, kFileHeaderSize), std::min(len, saturating_add(b, kFileHeaderSize + kChunkSize))};
}

std::vector<FieldValue> evtx_parse(std::span<const std::uint8_t> record) {
  if (record.size() < 24) return {Null{}};
  const auto id = static_cast<std::int64_t>(load_le64(record.data() + 8));
  // FILETIME counts 100-nanosecond ticks, so dividing by 10,000,000 gives whole seconds.
  const std::uint64_t seconds_since_1601 = load_le64(record.data() + 16) / 10'000'000;
  const std::int64_t unix_seconds =
      seconds_since_1601 < kFiletimeUnixOffsetSeconds
          ? 0
          : static_cast<std::int64_t>(seconds_since_1601 - kFiletimeUnixOffsetSeconds);
  return {FieldValue(id), FieldValue(unix_seconds)};
}

}  // namespace lumora::parsers::forensics::evtx
