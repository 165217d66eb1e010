/*
 * Line-based fallback parsing built on the shared text helpers: record bounds come from the line
 * rule, and UTF-8 is validated before trimming because trim_white_space assumes well-formed input.
 */
#include "parsers/forensics/raw_logs.hpp"

#include <string>
#include <string_view>

#include "parsers/text.hpp"

namespace lumora::parsers::forensics::raw_logs {

RecordRange raw_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end) {
  return text::line_record_range(data, len, start, end);
}

std::vector<FieldValue> raw_parse(std::span<const std::uint8_t> record) {
  const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
  // This check must come before the trim, whose decoder reads continuation bytes without bounds
  // checks.
  if (!text::is_valid_utf8(bytes)) return {FieldValue(std::string("<invalid utf8>"))};
  return {FieldValue(std::string(text::trim_white_space(bytes)))};
}

}  // namespace lumora::parsers::forensics::raw_logs
