// JSON lines: one JSON value per line. `json_detect` looks at the sample's first non-blank byte,
// records are lines, and `json_parse` turns one object into its member values in document order
// (names are dropped). Only `json_parse` fails: a record that is not exactly one JSON value
// surrounded by nothing but tab, LF, CR or space gives an error whose text is the JSON reader's
// message. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parsers/record_parser.hpp"

namespace lumora::parsers::big_data::json {

// True when the first byte that is not tab, LF, FF, CR or space is '{'.
bool json_detect(std::span<const std::uint8_t> sample);
// The line starting at start (see the line record rule in parsers/text.hpp).
RecordRange json_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end);
// Members of a top-level object: null -> Null, true/false -> Text "true"/"false", numbers ->
// Float, strings -> Text, arrays and objects -> Text of their compact JSON. Any other top-level
// value gives an empty list.
platform::Result<std::vector<FieldValue>> json_parse(std::span<const std::uint8_t> record);

class JsonParser final : public RecordParser {
 public:
  const char* name() const override { return "json"; }
  bool detect(std::span<const std::uint8_t> sample) const override { return json_detect(sample); }
  RecordRange record_range(const std::uint8_t* data, std::size_t len, std::size_t start,
                           std::size_t end) const override {
    return json_record_range(data, len, start, end);
  }
  platform::Result<std::vector<FieldValue>> parse(std::span<const std::uint8_t> record) const override {
    return json_parse(record);
  }
};

}  // namespace lumora::parsers::big_data::json
