/*
 * Implements the answer side of a call and the argument-error texts that command code sends back.
 * Each Reply holds one sink, and resolve, resolve_text and reject take that sink out before
 * calling it, so only the first answer reaches the page. describe_unexpected names a JSON value in
 * the reader's style, using float_text for numbers and quoted for strings. read_string_arg
 * combines that name with argument_error to build the error for a missing or mistyped argument.
 */
#include "call.hpp"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace lumora::shell {

Reply::Reply(ReplySink sink) : sink_(std::move(sink)) {}

void Reply::resolve(const Json& value) {
  // Invalid UTF-8 in a string would make the writer throw; the page gets U+FFFD instead.
  resolve_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::resolve_text(std::string json_text) {
  if (!sink_) return;
  // Taking the sink into a local before calling it means a re-entrant or later answer on this
  // Reply already sees it empty and returns.
  ReplySink sink = std::move(sink_);
  // A moved-from std::function is valid but unspecified, so it is cleared explicitly; answered()
  // relies on the member being empty.
  sink_ = nullptr;
  sink(true, std::move(json_text));
}

void Reply::reject(const std::string& message) {
  if (!sink_) return;
  ReplySink sink = std::move(sink_);
  sink_ = nullptr;
  // The page always gets a JSON string as the error, with invalid UTF-8 replaced as in resolve.
  sink(false, Json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

// Positional notation of the shortest round-trip digits, as the reader prints floats: no exponent,
// and an integral value keeps ".0".
std::string float_text(double v) {
  char buf[64];
  // Scientific form gives the shortest round-trip digits with one digit before the point, e.g. 2.5
  // becomes "2.5e+00", so digits "25", exp 0, point 1, result "2.5".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  // std::stoi reads the signed exponent after 'e', such as "+20" or "-03".
  int exp = std::stoi(sci.substr(e + 1));
  // digits = d0 d1 d2 ... ; value = d0.d1d2... * 10^exp
  const int point = exp + 1;  // digits before the decimal point
  // With 0.001, printed as "1e-03", point is -2, giving "0." then two zeros then "1", which is
  // "0.001".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  // An integral value such as 3, printed as "3e+00" and then "3", gains ".0" here.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// Debug-style quoting of a text: quotes and backslashes escaped, controls as \n, \t, \r, \0 or
// \u{hex}; other characters (UTF-8) kept.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Bytes are read as unsigned, so UTF-8 bytes of 0x80 and above fail the control test and are
  // copied through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    // A discarded value leaves the switch and is named "unit value".
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view message) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += message;
  return out;
}

platform::Result<std::string> read_string_arg(const Call& call, std::string_view key) {
  const Json* found = nullptr;
  // Args that are not an object are treated the same as a missing key.
  if (call.args.is_object()) {
    auto it = call.args.find(std::string(key));
    if (it != call.args.end()) found = &*it;
  }
  if (found == nullptr) {
    // The missing-key text is nested inside argument_error, e.g. "invalid args `path` for command
    // `open`: command open missing required key path".
    std::string msg = "command " + call.command + " missing required key " + std::string(key);
    return platform::Error(argument_error(call.command, key, msg));
  }
  if (!found->is_string()) {
    return platform::Error(argument_error(
        call.command, key, "invalid type: " + describe_unexpected(*found) + ", expected a string"));
  }
  return found->get<std::string>();
}

}  // namespace lumora::shell
