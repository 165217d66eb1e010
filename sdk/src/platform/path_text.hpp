// Path texts from the page name a file only when they hold no NUL byte: the system reads a name up
// to its first NUL, so such a text would silently stand for another file. It names no file, and
// every command that opens a path refuses it with the same text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace lumora::platform {

inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// The error for a path text holding a NUL byte; nullopt for any other text.
[[nodiscard]] inline std::optional<Error> nul_in_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return std::nullopt;
  return Error(std::string(kNulInPathText));
}

}  // namespace lumora::platform
