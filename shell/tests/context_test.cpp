/*
 * Checks the parsers and defaults behind the application context: parse_semver for version
 * strings, parse_url for window addresses, and the default values of WindowConfig and
 * SecurityConfig.
 */
#include "context.hpp"

#include <gtest/gtest.h>

using namespace lumora::shell;

// The accepted form is major.minor.patch, with an optional "-" prerelease and an optional "+"
// build. Leading zeros, empty dot-separated identifiers ("a..b"), '_', surrounding spaces and a
// sign are all rejected. Each number may go up to the unsigned 64-bit maximum, and one more fails.
TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    bool ok;
    SemVer want;
  };
  const Case cases[] = {
      {"0.1.0", true, {0, 1, 0, "", ""}},
      {"1.22.333", true, {1, 22, 333, "", ""}},
      {"1.0.0-alpha.1", true, {1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build.5", true, {1, 0, 0, "", "build.5"}},
      {"1.0.0-rc-1+sha.ab12", true, {1, 0, 0, "rc-1", "sha.ab12"}},
      {"18446744073709551615.0.0", true, {18446744073709551615ull, 0, 0, "", ""}},
      {"", false, {}},
      {"1", false, {}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"01.2.3", false, {}},
      {"1.02.3", false, {}},
      {"a.b.c", false, {}},
      {"1.2.3-", false, {}},
      {"1.2.3+", false, {}},
      {"1.2.3-a..b", false, {}},
      {"1.2.3-a_b", false, {}},
      {" 1.2.3", false, {}},
      {"-1.2.3", false, {}},
      {"18446744073709551616.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto got = parse_semver(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      // Aggregate order here is major, minor, patch, prerelease, build.
      EXPECT_EQ(got.value(), c.want) << c.text;
    }
  }
}

// A missing path becomes "/" and a missing port becomes 0. Rejected inputs include a missing
// scheme, an empty host, a port of 99999, a non-numeric port and a space in the scheme.
TEST(Url, Parse) {
  auto dev = parse_url("http://localhost:1420/");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev.value().scheme, "http");
  EXPECT_EQ(dev.value().host, "localhost");
  EXPECT_EQ(dev.value().port, 1420);
  EXPECT_EQ(dev.value().path, "/");
  auto bare = parse_url("https://example.com");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare.value().path, "/");
  EXPECT_EQ(bare.value().port, 0);
  for (const char* bad : {"", "localhost:1420", "://x", "http://", "http://:80/", "http://h:99999/",
                          "http://h:x/", "HT TP://h/"}) {
    EXPECT_FALSE(parse_url(bad).ok()) << bad;
  }
}

TEST(WindowConfig, FrameworkDefaults) {
  const WindowConfig w;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.center || w.always_on_top || w.fullscreen || w.maximized || w.transparent ||
               w.skip_taskbar || w.always_on_bottom || w.incognito || w.javascript_disabled);
  EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.maximizable && w.minimizable &&
              w.closable && w.decorations);
  // These members are tested in boolean context, so each must default to unset or zero.
  EXPECT_FALSE(w.x || w.y || w.min_width || w.max_height || w.user_agent || w.devtools);
  EXPECT_FALSE(SecurityConfig{}.csp.has_value());
}
