/*
 * Turns one delimiter-separated line into typed fields and tells whether a sample looks like such
 * text. csv_parse cuts the record at each delimiter byte with memchr and passes each piece to
 * field_value, which maps invalid UTF-8 and blank fields to Null and tries parse_decimal_float
 * before falling back to text. parse_decimal_float checks the number grammar by hand before
 * calling from_chars, and keeps digit counts so that values outside the double range can still be
 * settled.
 */
#include "parsers/big_data/csv.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "parsers/text.hpp"

namespace lumora::parsers::big_data::csv {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// lower_word must already be lowercase; only ASCII 'A' to 'Z' in text is folded, by setting bit
// 0x20, so "INF" matches "inf".
bool equals_ignore_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != lower_word[i]) return false;
  }
  return true;
}

FieldValue field_value(std::string_view raw) {
  if (!text::is_valid_utf8(raw)) return Null{};  // taken as the empty text
  const std::string_view trimmed = text::trim_white_space(raw);
  if (trimmed.empty()) return Null{};
  double value;
  if (parse_decimal_float(trimmed, value)) return value;
  return std::string(trimmed);
}

}  // namespace

bool parse_decimal_float(std::string_view text, double& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view body = text.substr(i);
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equals_ignore_case(body, "nan")) {
    out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  // Grammar check first: the converter alone would accept a prefix, "nan(...)" or hex forms.
  std::size_t int_digits = 0, frac_digits = 0;
  // For example, in "00.05" the integer part has 2 digits and '5' is fraction digit 1, so
  // first_nonzero is 3.
  std::size_t first_nonzero = std::string_view::npos;  // index among all mantissa digits
  std::size_t j = i;
  for (; j < text.size() && is_digit(text[j]); ++j, ++int_digits) {
    if (first_nonzero == std::string_view::npos && text[j] != '0') first_nonzero = int_digits;
  }
  if (j < text.size() && text[j] == '.') {
    ++j;
    for (; j < text.size() && is_digit(text[j]); ++j, ++frac_digits) {
      if (first_nonzero == std::string_view::npos && text[j] != '0') first_nonzero = int_digits + frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return false;
  long long exponent = 0;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    bool exp_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      exp_negative = text[j] == '-';
      ++j;
    }
    std::size_t exp_digits = 0;
    for (; j < text.size() && is_digit(text[j]); ++j, ++exp_digits) {
      // Accumulation stops at 1e9, so a very long exponent cannot overflow long long, and such a
      // value still decides overflow or underflow the same way.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
    }
    if (exp_digits == 0) return false;
    if (exp_negative) exponent = -exponent;
  }
  if (j != text.size()) return false;

  // from_chars takes no '+' and is independent of the process locale.
  const char* begin = text.data() + i;
  const char* end = text.data() + text.size();
  double magnitude = 0.0;
  const auto [ptr, ec] = std::from_chars(begin, end, magnitude);
  if (ec == std::errc::result_out_of_range) {
    // Out of range leaves the value unset: decide overflow or underflow from the decimal
    // magnitude of the first significant digit.
    const long long scale =
        first_nonzero == std::string_view::npos
            ? -1
            : exponent + static_cast<long long>(int_digits) - static_cast<long long>(first_nonzero);
    // scale is the power of ten of the leading significant digit, plus one. For "1e400": 400 + 1 -
    // 0 = 401, which gives infinity. For "0.001e-400": -400 + 1 - 3 = -402, which gives 0.0. An
    // all-zero mantissa gives -1, which gives zero.
    magnitude = scale > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != end) {
    // This also rejects text that from_chars accepts only in part.
    return false;
  }
  // The sign was skipped before conversion and is applied here, so "-0" gives negative zero and
  // "-1e400" gives negative infinity.
  out = negative ? -magnitude : magnitude;
  return true;
}

bool csv_detect(std::span<const std::uint8_t> sample, std::uint8_t delimiter) {
  // An empty sample never reaches memchr and gives false. With no '\n', the whole sample counts as
  // the first line.
  const void* nl = sample.empty() ? nullptr : std::memchr(sample.data(), '\n', sample.size());
  const std::size_t line_len =
      nl == nullptr ? sample.size()
                    : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - sample.data());
  return line_len != 0 && std::memchr(sample.data(), delimiter, line_len) != nullptr;
}

RecordRange csv_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end) {
  return text::line_record_range(data, len, start, end);
}

std::vector<FieldValue> csv_parse(std::span<const std::uint8_t> record, std::uint8_t delimiter) {
  std::vector<FieldValue> fields;
  const char* p = reinterpret_cast<const char*>(record.data());
  const char* const end = p + record.size();
  while (true) {
    // When p reaches end, memchr is not called, so a trailing delimiter still yields a final empty
    // field, which becomes Null: "a,,b," gives a, Null, b, Null.
    const void* hit = p == end ? nullptr : std::memchr(p, delimiter, static_cast<std::size_t>(end - p));
    const char* field_end = hit == nullptr ? end : static_cast<const char*>(hit);
    fields.push_back(field_value(std::string_view(p, static_cast<std::size_t>(field_end - p))));
    if (hit == nullptr) break;
    p = field_end + 1;
  }
  return fields;
}

}  // namespace lumora::parsers::big_data::csv
