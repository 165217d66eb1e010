// Windows event logs (EVTX): a 4,096-byte file header then 65,536-byte chunks. `evtx_detect`
// checks the file signature, `evtx_record_range` gives the chunk around a position, and
// `evtx_parse` reads the identifier and written time of an event record header. Record
// signatures are not checked. Never fails; stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parsers/record_parser.hpp"

namespace lumora::parsers::forensics::evtx {

inline constexpr std::size_t kFileHeaderSize = 4096;
inline constexpr std::size_t kChunkSize = 65536;
// Seconds between 1601-01-01 and 1970-01-01 UTC.
inline constexpr std::uint64_t kFiletimeUnixOffsetSeconds = 11'644'473'600;

// At least 8 bytes starting with "ElfFile\0".
bool evtx_detect(std::span<const std::uint8_t> sample);
// With b = start rounded down to a chunk boundary: (b + 4,096, min(len, b + 69,632)); `end` is
// not used. The range is empty (start not below end) when b + 4,096 is at or past len.
RecordRange evtx_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end);
// Fewer than 24 bytes: [Null]. Else [Int record id (u64 at 8), Int Unix seconds of the FILETIME
// at 16, 0 when before 1970].
std::vector<FieldValue> evtx_parse(std::span<const std::uint8_t> record);

class EvtxParser final : public RecordParser {
 public:
  const char* name() const override { return "evtx"; }
  bool detect(std::span<const std::uint8_t> sample) const override { return evtx_detect(sample); }
  RecordRange record_range(const std::uint8_t* data, std::size_t len, std::size_t start,
                           std::size_t end) const override {
    return evtx_record_range(data, len, start, end);
  }
  platform::Result<std::vector<FieldValue>> parse(std::span<const std::uint8_t> record) const override {
    return evtx_parse(record);
  }
};

}  // namespace lumora::parsers::forensics::evtx
