// Byte-level text helpers shared by the line-based parsers: the line-record rule, UTF-8
// validation and Unicode White_Space trimming. Pure functions over caller-owned bytes; returned
// views point into the argument and live as long as it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parsers/record_parser.hpp"

namespace lumora::parsers::text {

// One line record: from start to the first '\n' in [start, end), excluded, or to end. A '\r'
// before the '\n' stays in the record. Requires start <= end <= len.
RecordRange line_record_range(const std::uint8_t* data, std::size_t len, std::size_t start, std::size_t end);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing code points with the Unicode White_Space property. The argument
// must be valid UTF-8.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace lumora::parsers::text
