/*
 * Recognises packet capture files by their leading magic and reads the first 32-bit word of a
 * record as its only field. Record boundaries are left to the caller.
 */
#include "parsers/forensics/pcap.hpp"

namespace lumora::parsers::forensics::pcap {

namespace {

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

}  // namespace

bool pcap_detect(std::span<const std::uint8_t> sample) {
  if (sample.size() < 4) return false;
  const std::uint32_t magic = load_le32(sample.data());
  // Reading little-endian and comparing against both 0xA1B2C3D4 and its byte swap 0xD4C3B2A1
  // accepts classic files written in either byte order.
  return magic == 0xA1B2C3D4u || magic == 0xD4C3B2A1u || magic == 0xA1B23C4Du || magic == 0x0A0D0D0Au;
}

RecordRange pcap_record_range(const std::uint8_t*, std::size_t, std::size_t start, std::size_t end) {
  return {start, end};
}

std::vector<FieldValue> pcap_parse(std::span<const std::uint8_t> record) {
  // A record under 16 bytes gives a single Null field, and the word at offset 0 is read only when
  // this check passes.
  if (record.size() < 16) return {Null{}};
  return {FieldValue(static_cast<std::int64_t>(load_le32(record.data())))};
}

}  // namespace lumora::parsers::forensics::pcap
