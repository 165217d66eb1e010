// Delimiter-separated text, one parser per delimiter byte (',', TAB, ';', '|' in the registry).
// Records are lines; `csv_parse` splits a record at every delimiter byte (quotes mean nothing)
// and types each field: invalid UTF-8 -> empty, Unicode white space trimmed, empty -> Null, a
// decimal floating-point number (or inf, infinity, nan in any case) -> Float, else Text.
// Never fails. A parser holds only its delimiter byte; all operations are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "parsers/record_parser.hpp"

namespace lumora::parsers::big_data::csv {

// True when the sample's first line (up to the first '\n') holds the delimiter byte.
bool csv_detect(std::span<const std::uint8_t> sample, std::uint8_t delimiter);
// The line starting at start (see the line record rule in parsers/text.hpp).
RecordRange csv_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end);
// k delimiters give k + 1 fields.
std::vector<FieldValue> csv_parse(std::span<const std::uint8_t> record, std::uint8_t delimiter);

// The whole text as a decimal floating-point number: [+-] then digits with an optional '.'
// (a digit on at least one side) and an optional exponent, or inf / infinity / nan in any case.
// Values beyond the double range round to infinity or zero. False for anything else.
bool parse_decimal_float(std::string_view text, double& out);

class CsvParser final : public RecordParser {
 public:
  explicit CsvParser(std::uint8_t delimiter) : delimiter_(delimiter) {}
  const char* name() const override { return "csv"; }
  std::uint8_t delimiter() const { return delimiter_; }
  bool detect(std::span<const std::uint8_t> sample) const override { return csv_detect(sample, delimiter_); }
  RecordRange record_range(const std::uint8_t* data, std::size_t len, std::size_t start,
                           std::size_t end) const override {
    return csv_record_range(data, len, start, end);
  }
  platform::Result<std::vector<FieldValue>> parse(std::span<const std::uint8_t> record) const override {
    return csv_parse(record, delimiter_);
  }

 private:
  std::uint8_t delimiter_;
};

}  // namespace lumora::parsers::big_data::csv
