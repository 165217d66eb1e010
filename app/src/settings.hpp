// The settings record exchanged with the page, and its JSON in both directions.
//
// Writer: app_settings_to_json gives the compact object {"folders":[..],"hardware_mode":"..",
// "max_results":N} with keys in that order; it cannot fail.
// Reader: app_settings_from_json takes a parsed JSON value, either the object form (the three
// keys in any order, other keys skipped unread) or the array form [folders, hardware_mode,
// max_results], and gives the record or the JSON reader's standard message ("missing field
// `folders`", "invalid type: integer `5`, expected a sequence", ...). read_settings_argument
// wraps that message into the bridge's argument-error text for save_settings.
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call.hpp"
#include "platform/result.hpp"

namespace lumora::app {

struct AppSettings {
  std::vector<std::string> folders;
  std::string hardware_mode;
  std::uint64_t max_results = 0;
};

// What get_settings always reports; nothing reads the saved value.
inline constexpr std::uint64_t kReportedMaxResults = 200;

std::string app_settings_to_json(AppSettings settings);

// The string's JSON form, quotes included: \" \\ \b \t \n \f \r, other controls as \u00xx
// (lower-case hex), every other byte (UTF-8 included) unchanged.
void append_json_string(std::string& out, std::string_view text);

platform::Result<AppSettings> app_settings_from_json(const shell::Json& value);
platform::Result<AppSettings> app_settings_from_json_array(const shell::Json& elements);

// The reader's description of what it expects: "struct AppSettings".
void app_settings_expected_text(std::string& out);

// The `settings` argument of save_settings, or the argument-error text
// "invalid args `settings` for command `save_settings`: <message>".
platform::Result<AppSettings> read_settings_argument(const shell::Call& call);

}  // namespace lumora::app
