// Path pieces as the ingest and the storage probe see them. Paths are byte strings on Linux; text
// is UTF-8. Pure functions, no I/O except `canonical`; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace lumora::platform {

// Absolute form with every link resolved (realpath); fails when the path does not exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The last normal component: trailing separators and "." components are ignored; none when the
// path ends in "..", is a root, or is only ".".
std::optional<std::string> file_name(const std::filesystem::path& path);
// The text after the file name's last '.'; none without a '.', or when its only '.' is the first
// byte (".env"), or for "..".
std::optional<std::string> extension(const std::filesystem::path& path);

// Components for whole-name comparison: repeated separators and inner "." dropped, a leading "/"
// kept as its own component.
std::vector<std::string_view> components(std::string_view path);
// Whether `prefix` names a leading run of whole components of `path` (/media is a prefix of
// /media/x, not of /mediafiles/x).
bool starts_with_components(std::string_view path, std::string_view prefix);

// UTF-8 text of the bytes, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);
// True when the bytes are valid UTF-8 as they are.
bool is_valid_text(std::string_view bytes);

// Lower-cases ASCII letters and leaves every other byte alone. Every caller compares the result
// with ASCII words that hold no 'k' and no "i" followed by U+0307; the only non-ASCII characters
// whose full Unicode lower case contains ASCII letters are U+212A (-> "k") and U+0130
// (-> "i" U+0307), so for those comparisons this gives the same answers as full lower-casing.
std::string lower_ascii(std::string_view text);

}  // namespace lumora::platform
