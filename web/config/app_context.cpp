/*
 * Builds the shell's application context from fixed in-code values: identity, the one window,
 * packaging data, the asset table, package data, the window icon and the authority that limits
 * what the page may call. The area table drives both the permission manifests and the sorted list
 * of allowed command names, and those names become per-command grants for the main window. Adding
 * a command to one table entry therefore changes the manifest, the allowed list and the grants
 * together. The two parse steps use constants, and a failure throws rather than returning a
 * partial context.
 */
#include "app_context.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumora::config {
namespace {

constexpr std::string_view kIdentifier = "com.pellix.forensic";
constexpr std::string_view kProductName = "Lumora";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kDevUrl = "http://localhost:1420/";
constexpr std::string_view kWindowLabel = "main";

// A value that cannot fail to parse did: the context cannot be built.
[[noreturn]] void stop(const std::string& what, const platform::Error& error) {
  // The message is the label, a colon, then the parser's own error text, for example "package
  // version: " followed by that text.
  throw std::runtime_error(what + ": " + error.text());
}

// The label comes from the same constant that grants() uses, so the window and its permitted
// commands stay tied together.
shell::WindowConfig main_window() {
  shell::WindowConfig window;  // every key not set here keeps the framework default
  window.label = std::string(kWindowLabel);
  window.url = "index.html";
  window.title = "Lumora";
  window.width = 760;
  window.height = 700;
  window.center = true;
  window.always_on_top = true;
  return window;
}

// The default permission sets of the framework core's nine areas and of the three plugins; the
// page may call exactly their union.
struct AreaDefaults {
  std::string_view manifest;
  std::string_view area;
  std::vector<std::string_view> commands;
};

// Built once on first call as a function-local static and shared by manifests() and
// allowed_framework_commands(); the string_views point at literals, so they stay valid for the
// program's life. An entry with an empty command list, like global-shortcut, still yields a
// manifest but adds no command.
const std::vector<AreaDefaults>& area_defaults() {
  static const std::vector<AreaDefaults> areas = {
      {"core:app",
       "app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "version"}},
      {"dialog", "dialog", {"message", "open", "save"}},
      {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}},
      {"global-shortcut", "global-shortcut", {}},
      {"core:image", "image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu",
       "menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", "opener", {"open_url", "reveal_item_in_dir"}},
      {"core:path",
       "path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"core:resources", "resources", {"close"}},
      {"core:tray",
       "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"core:webview",
       "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:window",
       "window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return areas;
}

std::vector<shell::PermissionManifest> manifests() {
  std::vector<shell::PermissionManifest> out;
  out.push_back({"core", {}});  // the core's own manifest: its default set is its areas' sets
  for (const auto& area : area_defaults()) {
    // Each manifest is named by the entry's manifest key, not its area name; for core entries the
    // two differ, as "core:app" versus "app".
    out.push_back({std::string(area.manifest), {area.commands.begin(), area.commands.end()}});
  }
  return out;
}

std::vector<shell::CommandGrant> grants() {
  std::vector<shell::CommandGrant> out;
  // One grant per allowed command, local origin only, so the grants come out in the same sorted
  // order as the command list.
  for (const std::string& command : allowed_framework_commands()) {
    // "main" holds no wildcard, so the pattern matches that label only.
    out.push_back({command, shell::Origin::local, {std::string(kWindowLabel)}});
  }
  return out;
}

// Only these four scheme patterns are listed; the second list is left empty.
shell::UrlScope opener_scope() { return {{"mailto:*", "tel:*", "http://*", "https://*"}, {}}; }

}  // namespace

const std::vector<std::string>& allowed_framework_commands() {
  // The lambda runs once, on first call. Names use the area field, so "core:app" with "version"
  // becomes "plugin:app|version". Sorting by the whole text puts "plugin:app|..." before
  // "plugin:dialog|...".
  static const std::vector<std::string> commands = [] {
    std::vector<std::string> texts;
    for (const auto& area : area_defaults()) {
      for (const std::string_view command : area.commands) {
        texts.push_back("plugin:" + std::string(area.area) + "|" + std::string(command));
      }
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }();
  return commands;
}

const std::array<std::uint8_t, kIconSide * kIconSide * 4>& window_icon_rgba() {
  // The included file must supply exactly 32*32*4 = 4096 bytes; fewer are zero-filled by aggregate
  // initialisation, and more fail to compile.
  static constexpr std::array<std::uint8_t, kIconSide* kIconSide* 4> icon = {
#include "icons/icon_32x32_rgba.inc"
  };
  return icon;
}

shell::AppContext build_app_context(shell::AssetTable assets) {
  shell::AppContext context;

  shell::Config& config = context.config;
  config.identity = {std::string(kIdentifier), std::string(kProductName), std::string(kVersion)};
  config.windows = {main_window()};
  config.security.csp.reset();
  config.frontend_dist = "../build";
  auto dev_url = shell::parse_url(kDevUrl);
  if (!dev_url) stop("development-server address", dev_url.error());
  config.dev_url = std::move(dev_url).value();
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  // The digests are read before the table is moved into the context, since `assets` must not be
  // relied on after the move.
  context.script_digests = assets.script_digests();
  context.document_digests.clear();
  context.assets = std::move(assets);

  auto version = shell::parse_semver(kVersion);
  if (!version) stop("package version", version.error());
  context.package = {std::string(kProductName),
                     std::move(version).value(),
                     {"Pellix Forensic"},
                     "Lumora: Instant content search powered by lumora-engine at 7GB/s",
                     "lumora"};

  const auto& rgba = window_icon_rgba();
  // The iterator-range constructor copies the static array into the context's own pixel buffer of
  // 4096 bytes, with width and height both kIconSide.
  context.icon = {kIconSide, kIconSide, {rgba.begin(), rgba.end()}};

  // The authority is built last from the three helpers; each call builds fresh vectors, while the
  // command names themselves come from the cached static list.
  context.authority = shell::Authority(manifests(), grants(), opener_scope());
  return context;
}

shell::AppContext app_context_thread_body(shell::AssetTable assets) {
  // Only forwards to build_app_context, so an exception thrown there leaves the thread body
  // unchanged.
  return build_app_context(std::move(assets));
}

}  // namespace lumora::config
