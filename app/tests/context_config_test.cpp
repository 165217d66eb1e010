// The compiled-in application context: identity, the one window, packaging data, the icon, and
// the capability, checked through the shell's own capability and opener checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "context_thread.hpp"

namespace lumora::config {
namespace {

using shell::Origin;
using shell::Verdict;

// The framework commands the page may call: the default sets of the core's nine areas, the file
// dialog and the opener (the global-shortcut set is empty).
const std::vector<std::string> kExpectedAllowed = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|version",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|theme",
    "plugin:window|title",
};

// The byte values are never checked; the tests look only at which paths are present and at the
// digest text.
const std::uint8_t kScriptBytes[] = {1, 2, 3};
const std::uint8_t kPageBytes[] = {4, 5};

// Two entries, only the script with a digest; the AppContext tests expect both entries kept and
// that one digest alone in script_digests.
shell::AssetTable sample_assets() {
  return shell::AssetTable(
      {{"/index.html", kPageBytes, ""}, {"/_app/immutable/entry/start.js", kScriptBytes, "'sha256-AAAA'"}});
}

// Built once, on the start-up's own thread as run() builds it.
const shell::AppContext& context() {
  // A function-local static, so the context is built for the first test that needs it and every
  // later test reads the same object.
  static const shell::AppContext built = [] {
    std::optional<shell::AppContext> out;
    const auto failure = app::run_on_own_thread(app::kContextThreadName, app::kContextThreadStackBytes, [&] {
      out.emplace(app_context_thread_body(sample_assets()));
    });
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void and this lambda returns the context.
    EXPECT_FALSE(failure.has_value());
    return std::move(*out);
  }();
  return built;
}

// Compares the hard-coded list, the function's own list and the grants the context actually holds,
// so the three cannot drift apart.
TEST(Capability, AllowsExactlyTheNinetyThreeFrameworkCommandsInOrder) {
  // Checks the literal list's own length first, so an entry lost from kExpectedAllowed fails here
  // and not only as a list mismatch.
  ASSERT_EQ(kExpectedAllowed.size(), 93u);
  EXPECT_EQ(allowed_framework_commands(), kExpectedAllowed);
  // Since the function's result must equal kExpectedAllowed, this check also holds the literal
  // list to sorted order.
  EXPECT_TRUE(std::is_sorted(allowed_framework_commands().begin(), allowed_framework_commands().end()));

  const auto& grants = context().authority.grants();
  std::vector<std::string> granted;
  // Every grant must name the local origin and the single window main, and the granted commands,
  // in grant order, must equal the allowed list.
  for (const auto& grant : grants) {
    granted.push_back(grant.command);
    EXPECT_EQ(grant.origin, Origin::local) << grant.command;
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << grant.command;
  }
  EXPECT_EQ(granted, kExpectedAllowed);
}

TEST(Capability, ChecksCallsByCommandWindowAndContent) {
  struct Case {
    const char* command;
    const char* window;
    Origin origin;
    Verdict verdict;
  };
  // Each case has exactly one mismatch: a command absent from the list, even by case or a trailing
  // blank, is unknown_command; a label other than exactly main, empty included, is wrong_window; a
  // remote origin on a granted command is remote_content.
  const Case cases[] = {
      {"plugin:dialog|open", "main", Origin::local, Verdict::allowed},
      {"plugin:dialog|save", "main", Origin::local, Verdict::allowed},
      {"plugin:dialog|message", "main", Origin::local, Verdict::allowed},
      {"plugin:window|internal_toggle_maximize", "main", Origin::local, Verdict::allowed},
      {"plugin:opener|open_url", "main", Origin::local, Verdict::allowed},
      {"plugin:app|shell_version", "main", Origin::local, Verdict::allowed},
      {"plugin:window|start_dragging", "main", Origin::local, Verdict::unknown_command},
      {"plugin:window|close", "main", Origin::local, Verdict::unknown_command},
      {"plugin:dialog|confirm", "main", Origin::local, Verdict::unknown_command},
      {"plugin:global-shortcut|register", "main", Origin::local, Verdict::unknown_command},
      {"plugin:global-shortcut|unregister_all", "main", Origin::local, Verdict::unknown_command},
      {"plugin:Dialog|open", "main", Origin::local, Verdict::unknown_command},
      {"plugin:dialog|open ", "main", Origin::local, Verdict::unknown_command},
      {"get_settings", "main", Origin::local, Verdict::unknown_command},  // app commands never come here
      {"plugin:dialog|open", "other", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "main2", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "Main", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "main", Origin::remote, Verdict::remote_content},
      {"plugin:window|internal_toggle_maximize", "main", Origin::remote, Verdict::remote_content},
  };
  for (const auto& c : cases) {
    // The streamed text names the command and window of a failing case in the test output.
    EXPECT_EQ(context().authority.check(c.command, c.window, c.origin), c.verdict)
        << c.command << " from '" << c.window << "'";
  }
}

TEST(Capability, OpenerScopeTakesMailTelAndWebAddressesOnly) {
  // Web, mail and phone addresses pass; other schemes, and a web address with one slash after the
  // scheme, do not, so a matching scheme alone is not enough.
  const std::pair<const char*, bool> cases[] = {
      {"https://www.virustotal.com/gui/ip-address/8.8.8.8", true},
      {"https://www.abuseipdb.com/check/2001:db8::1", true},
      {"http://example.org/", true},
      {"mailto:soc@example.org", true},
      {"tel:+34123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org/", false},
      {"https:/example.org", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(context().authority.opener_allows(url), allowed) << url;
  // No deny rules, so the allow list alone decides each case above.
  EXPECT_TRUE(context().authority.opener_scope().deny.empty());
}

TEST(Capability, CarriesThirteenManifests) {
  const auto& manifests = context().authority.manifests();
  EXPECT_EQ(manifests.size(), 13u);
  // Collecting the names in a set and expecting 13 again shows the 13 manifests have distinct
  // names.
  std::set<std::string> names;
  for (const auto& m : manifests) names.insert(m.name);
  EXPECT_EQ(names.size(), 13u);
  // Five of the thirteen names are checked by value; the rest only count toward the total.
  for (const char* name : {"dialog", "opener", "global-shortcut", "core:window", "core:app"}) {
    EXPECT_TRUE(names.count(name)) << name;
  }
  for (const auto& m : manifests) {
    // This empty default set agrees with kExpectedAllowed holding no global-shortcut command and
    // with the shortcut calls above being unknown.
    if (m.name == "global-shortcut") {
      EXPECT_TRUE(m.default_set.empty());
    }
  }
}

TEST(WindowIcon, IsThirtyTwoSquareOpaqueRgbaVioletToPinkOnDark) {
  const auto& rgba = window_icon_rgba();
  // 32 by 32 pixels at 4 bytes each gives 4096 bytes.
  ASSERT_EQ(rgba.size(), 4096u);
  // Index 3 and every fourth byte after it is alpha; i / 4 names the pixel, e.g. i = 7 is pixel 1.
  for (std::size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
  const shell::WindowIcon& icon = context().icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // The context's icon must carry byte for byte what window_icon_rgba returns.
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), rgba.begin(), rgba.end()));

  // Dark ground in the corner; the emblem's colours (red and blue well above green) present.
  EXPECT_LT(rgba[0] + rgba[1] + rgba[2], 120);
  // A pixel counts as violet when blue tops red and red tops green by over 40, e.g. (150, 60,
  // 200); as pink when red tops blue, blue tops green by over 20 and red exceeds 180, e.g. (230,
  // 40, 120); only a few of each are required.
  int violet = 0, pink = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const int r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
    if (b > r && r > g + 40) ++violet;
    if (r > b && b > g + 20 && r > 180) ++pink;
  }
  EXPECT_GT(violet, 10);
  EXPECT_GT(pink, 5);
}

TEST(AppContext, IdentityWindowAndPackaging) {
  const shell::AppContext& ctx = context();
  EXPECT_EQ(ctx.config.identity.identifier, "com.pellix.forensic");
  EXPECT_EQ(ctx.config.identity.product_name, "Lumora");
  EXPECT_EQ(ctx.config.identity.version, "0.1.0");

  // ASSERT, since the next line reads front() and needs a window to exist.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const shell::WindowConfig& w = ctx.config.windows.front();
  // A default-built WindowConfig is the reference, so the test follows the framework's defaults
  // without writing them down.
  const shell::WindowConfig defaults;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Lumora");
  EXPECT_EQ(w.width, 760);
  EXPECT_EQ(w.height, 700);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.always_on_top);
  // Everything else is the framework default.
  EXPECT_EQ(w.resizable, defaults.resizable);
  EXPECT_EQ(w.decorations, defaults.decorations);
  EXPECT_EQ(w.visible, defaults.visible);
  EXPECT_EQ(w.fullscreen, defaults.fullscreen);
  EXPECT_EQ(w.skip_taskbar, defaults.skip_taskbar);
  EXPECT_EQ(w.always_on_bottom, defaults.always_on_bottom);
  EXPECT_EQ(w.transparent, defaults.transparent);
  // Position, minimum size and devtools stay unset rather than set to some value.
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.min_width.has_value());
  EXPECT_FALSE(w.devtools.has_value());

  // No content security policy is configured.
  EXPECT_FALSE(ctx.config.security.csp.has_value());
  EXPECT_EQ(ctx.config.frontend_dist, "../build");
  // ASSERT first, since the lines after it dereference dev_url.
  ASSERT_TRUE(ctx.config.dev_url.has_value());
  EXPECT_EQ(ctx.config.dev_url->scheme, "http");
  EXPECT_EQ(ctx.config.dev_url->host, "localhost");
  EXPECT_EQ(ctx.config.dev_url->port, 1420);
  EXPECT_EQ(ctx.config.dev_url->path, "/");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));

  EXPECT_EQ(ctx.package.name, "Lumora");
  EXPECT_EQ(ctx.package.version, (shell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(ctx.package.authors.size(), 1u);
  EXPECT_EQ(ctx.package.description, "Lumora: Instant content search powered by lumora-engine at 7GB/s");
  EXPECT_EQ(ctx.package.package_name, "lumora");
}

TEST(AppContext, TakesTheAssetSetWithItsScriptDigests) {
  const shell::AppContext& ctx = context();
  // Both sample entries are kept.
  EXPECT_EQ(ctx.assets.size(), 2u);
  // ASSERT_NE because find returns a pointer, and nullptr means the page path is absent.
  ASSERT_NE(ctx.assets.find("/index.html"), nullptr);
  EXPECT_EQ(ctx.script_digests, std::vector<std::string>{"'sha256-AAAA'"});
  // No document digests are produced from this asset set.
  EXPECT_TRUE(ctx.document_digests.empty());
}

}  // namespace
}  // namespace lumora::config
