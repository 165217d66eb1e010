// The application context: everything the framework needs to start the application, built once
// before any window exists and handed whole to `Builder::run`, which keeps it for the life of the
// process. Plain data: filling it in is the application's job (its compiled-in configuration);
// the defaults below are the framework's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "capability.hpp"
#include "platform/result.hpp"

namespace lumora::shell {

struct Identity {
  std::string identifier;    // reverse-domain application id
  std::string product_name;  // shown where the platform names the application
  std::string version;
};

enum class TitleBarStyle { visible };  // only the default style exists here
enum class ScrollBarStyle { standard };

// One window entry. Sizes are in logical pixels.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the application, served from the asset set
  std::string title = "";
  double width = 800;
  double height = 600;
  bool center = false;
  bool always_on_top = false;

  // Defaults that are on.
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool allow_link_preview = true;

  // Defaults that are off.
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool skip_taskbar = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool incognito = false;
  bool javascript_disabled = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool disable_input_accessory_view = false;

  // Unset unless given.
  std::optional<double> x, y;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<bool> prevent_overflow;
  std::optional<std::string> user_agent, proxy_url, additional_browser_args, data_directory;
  std::optional<std::string> data_store_identifier, parent, window_classname, tabbing_identifier;
  std::optional<std::string> theme, background_color, background_throttling, window_effects;
  std::optional<bool> devtools;
  std::optional<std::array<double, 2>> traffic_light_position;

  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: the page is served without a content-security policy
};

// A parsed address such as the development server's.
struct Url {
  std::string scheme, host, path;
  std::uint16_t port = 0;
};
platform::Result<Url> parse_url(std::string_view text);

struct Config {
  Identity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string frontend_dist;              // where the asset set was built from (build input only)
  std::optional<Url> dev_url;             // development server; the shell always serves the asset set
  std::vector<std::string> bundle_icons;  // packaging inputs; never read at run time
};

// 8-bit RGBA, rows top to bottom; `rgba.size() == width * height * 4`.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release part after "-", empty when none
  std::string build;  // build part after "+", empty when none
  bool operator==(const SemVer&) const = default;
};
// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
platform::Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  Config config;
  AssetTable assets;
  std::vector<std::string> script_digests;    // of the scripts in `assets`, for a policy
  std::vector<std::string> document_digests;  // per-document digests (none)
  WindowIcon icon;
  PackageInfo package;
  Authority authority;
};

}  // namespace lumora::shell
