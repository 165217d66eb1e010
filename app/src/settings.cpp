/*
 * Writes the settings JSON by hand and reads it back from a parsed value. Each member is read
 * through read_member by position, and the object and array forms share the position order of
 * kFieldNames, so a reader, its index and its name must stay in step.
 */
#include "settings.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace lumora::app {
namespace {

using platform::Error;
using platform::Result;
using shell::Json;

// The reader's name for the unsigned 64-bit type in its expectations.
constexpr std::string_view kU64Name = "u64";

Error invalid_type(const Json& found, std::string_view expected) {
  return Error("invalid type: " + shell::describe_unexpected(found) + ", expected " + std::string(expected));
}

Result<std::vector<std::string>> read_folders(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> folders;
  // Reserves for the whole array up front; the first non-string element ends the read with its
  // error, so no partly filled list is returned.
  folders.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_string()) return invalid_type(element, "a string");
    folders.push_back(element.get_ref<const std::string&>());
  }
  return folders;
}

Result<std::string> read_mode(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::uint64_t> read_max_results(const Json& value) {
  // A non-negative integer may arrive tagged as unsigned or as signed, so both tags are taken. A
  // negative one, e.g. -3, gives "invalid value: ..., expected u64"; any other type, floats
  // included, gives "invalid type".
  switch (value.type()) {
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      if (n < 0) {
        return Error("invalid value: " + shell::describe_unexpected(value) + ", expected " +
                     std::string(kU64Name));
      }
      return static_cast<std::uint64_t>(n);
    }
    default:
      return invalid_type(value, kU64Name);
  }
}

// The member at position `index` (0 folders, 1 hardware_mode, 2 max_results) into `out`.
std::optional<Error> read_member(std::size_t index, const Json& value, AppSettings& out) {
  switch (index) {
    case 0: {
      auto r = read_folders(value);
      if (!r) return r.error();
      out.folders = std::move(r).value();
      return std::nullopt;
    }
    case 1: {
      auto r = read_mode(value);
      if (!r) return r.error();
      out.hardware_mode = std::move(r).value();
      return std::nullopt;
    }
    // Any index above 1 reads max_results; callers pass only 0 to 2.
    default: {
      auto r = read_max_results(value);
      if (!r) return r.error();
      out.max_results = r.value();
      return std::nullopt;
    }
  }
}

// A name's position here is the index read_member expects and the order the array form must
// follow.
constexpr std::array<std::string_view, 3> kFieldNames = {"folders", "hardware_mode", "max_results"};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string app_settings_to_json(AppSettings settings) {
  std::string out = "{\"folders\":[";
  for (std::size_t i = 0; i < settings.folders.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_json_string(out, settings.folders[i]);
  }
  out += "],\"hardware_mode\":";
  append_json_string(out, settings.hardware_mode);
  out += ",\"max_results\":";
  // max_results is written as plain decimal digits, with no quotes.
  out += std::to_string(settings.max_results);
  out.push_back('}');
  return out;
}

void app_settings_expected_text(std::string& out) { out += "struct AppSettings"; }

Result<AppSettings> app_settings_from_json_array(const Json& elements) {
  const std::size_t n = elements.size();
  AppSettings settings;
  // Members are read as the loop reaches them, so with [5] the type error of element 0 wins over
  // the short length, while [[],"m"] (n = 2) stops at i = 2 with "invalid length 2, expected
  // struct AppSettings with 3 elements".
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (i >= n) {
      std::string message = "invalid length " + std::to_string(n) + ", expected ";
      app_settings_expected_text(message);
      message += " with 3 elements";
      return Error(std::move(message));
    }
    if (auto failure = read_member(i, elements[i], settings)) return *failure;
  }
  // Extra elements are reported only after all three members were read without error.
  if (n > kFieldNames.size()) {
    return Error("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  }
  return settings;
}

Result<AppSettings> app_settings_from_json(const Json& value) {
  if (value.is_array()) return app_settings_from_json_array(value);
  if (!value.is_object()) {
    std::string message = "invalid type: " + shell::describe_unexpected(value) + ", expected ";
    app_settings_expected_text(message);
    return Error(std::move(message));
  }
  AppSettings settings;
  std::array<bool, 3> seen{};
  for (const auto& [key, member] : value.items()) {
    std::size_t index = 0;
    while (index < kFieldNames.size() && kFieldNames[index] != key) ++index;
    if (index == kFieldNames.size()) continue;  // unknown keys are skipped unread
    // A key met a second time fails before its second value is read.
    if (seen[index]) return Error("duplicate field `" + std::string(kFieldNames[index]) + "`");
    seen[index] = true;
    if (auto failure = read_member(index, member, settings)) return *failure;
  }
  // Missing members are checked only after every present key was read, so a bad present value is
  // reported before a missing one.
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (!seen[i]) return Error("missing field `" + std::string(kFieldNames[i]) + "`");
  }
  return settings;
}

Result<AppSettings> read_settings_argument(const shell::Call& call) {
  static constexpr std::string_view kCommand = "save_settings";
  static constexpr std::string_view kKey = "settings";
  // Args that are not an object count as lacking the key and get the same missing-key text.
  const bool present = call.args.is_object() && call.args.contains(std::string(kKey));
  if (!present) {
    return Error(
        shell::argument_error(kCommand, kKey, "command save_settings missing required key settings"));
  }
  auto settings = app_settings_from_json(call.args.at(std::string(kKey)));
  if (!settings) return Error(shell::argument_error(kCommand, kKey, settings.error().text()));
  return settings;
}

}  // namespace lumora::app
