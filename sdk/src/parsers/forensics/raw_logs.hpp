// Raw text lines: the fallback parser, last in the registry. It accepts every sample, records are
// lines, and a record becomes one Text: the line trimmed of Unicode white space, or
// "<invalid utf8>" when the line is not valid UTF-8. Never fails; stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parsers/record_parser.hpp"

namespace lumora::parsers::forensics::raw_logs {

// The line starting at start (see the line record rule in parsers/text.hpp).
RecordRange raw_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end);
// Exactly one Text; an empty or all-blank record gives the empty text, not Null.
std::vector<FieldValue> raw_parse(std::span<const std::uint8_t> record);

class RawLogParser final : public RecordParser {
 public:
  const char* name() const override { return "raw"; }
  bool detect(std::span<const std::uint8_t>) const override { return true; }
  RecordRange record_range(const std::uint8_t* data, std::size_t len, std::size_t start,
                           std::size_t end) const override {
    return raw_record_range(data, len, start, end);
  }
  platform::Result<std::vector<FieldValue>> parse(std::span<const std::uint8_t> record) const override {
    return raw_parse(record);
  }
};

}  // namespace lumora::parsers::forensics::raw_logs
