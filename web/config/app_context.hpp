// The application's compiled-in configuration, turned into the shell's application context:
// identity (com.pellix.forensic, "Lumora", 0.1.0), the one "main" window (760x700, centred, kept
// above, the 32x32 icon), no content-security policy, packaging data, package information, and the
// capability: the 93 framework commands the page of window "main" may call, local content only,
// and the opener's address scope (mailto, tel, http, https).
//
// Nothing is read from a file, the environment or the command line. A parse step that fails
// (impossible with the fixed values) throws, which ends the context thread abnormally; start-up
// reports it and exits with 101.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets.hpp"
#include "context.hpp"

namespace lumora::config {

// Builds the whole context and moves `assets` into it.
shell::AppContext build_app_context(shell::AssetTable assets);

// The body of the start-up's context thread.
shell::AppContext app_context_thread_body(shell::AssetTable assets);

// The allowed framework commands, "plugin:AREA|CMD", in ascending order of the full text.
const std::vector<std::string>& allowed_framework_commands();

// The window icon: 32x32, 8-bit RGBA, rows top to bottom, every pixel opaque.
inline constexpr std::uint32_t kIconSide = 32;
const std::array<std::uint8_t, kIconSide * kIconSide * 4>& window_icon_rgba();

}  // namespace lumora::config
