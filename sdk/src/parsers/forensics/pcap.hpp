// Packet captures, classic PCAP and PCAP Next Generation. `pcap_detect` checks the leading magic,
// `pcap_record_range` passes the range through unchanged, and `pcap_parse` reads the seconds field
// of a capture record header. Never fails; stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parsers/record_parser.hpp"

namespace lumora::parsers::forensics::pcap {

// First four bytes, little-endian: 0xA1B2C3D4, 0xD4C3B2A1, 0xA1B23C4D or 0x0A0D0D0A. The
// big-endian nanosecond magic is not accepted.
bool pcap_detect(std::span<const std::uint8_t> sample);
// (start, end) unchanged.
RecordRange pcap_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end);
// Fewer than 16 bytes: [Null]; else [Int of the little-endian u32 at offset 0].
std::vector<FieldValue> pcap_parse(std::span<const std::uint8_t> record);

class PcapParser final : public RecordParser {
 public:
  const char* name() const override { return "pcap"; }
  bool detect(std::span<const std::uint8_t> sample) const override { return pcap_detect(sample); }
  RecordRange record_range(const std::uint8_t* data, std::size_t len, std::size_t start,
                           std::size_t end) const override {
    return pcap_record_range(data, len, start, end);
  }
  platform::Result<std::vector<FieldValue>> parse(std::span<const std::uint8_t> record) const override {
    return pcap_parse(record);
  }
};

}  // namespace lumora::parsers::forensics::pcap
