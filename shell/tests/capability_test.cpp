/*
 * Tests the rules that decide whether a page may run a command, and whether an address may be
 * handed to the opener. glob_match does the pattern matching. Authority::check returns a Verdict
 * for a command, window and origin, and allows gives the same decision as a bool. opener_allows
 * checks addresses against a UrlScope of allow and deny patterns. app_like_authority builds one
 * shared Authority: grants for window "main" and local content only, plus four allowed address
 * patterns with no denials.
 */
#include "capability.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lumora::shell;

namespace {

// A capability shaped like the application's: a list handed in by the test, window "main",
// local content only, the opener's four address patterns.
Authority app_like_authority() {
  std::vector<CommandGrant> grants;
  for (const char* c :
       {"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_url",
        "plugin:opener|reveal_item_in_dir", "plugin:window|internal_toggle_maximize",
        "plugin:window|is_maximized", "plugin:app|version", "plugin:menu|new"}) {
    // Each grant names the command, the origin it needs and the window patterns it covers. "main"
    // has no wildcard, so only that exact label passes.
    grants.push_back({c, Origin::local, {"main"}});
  }
  // The UrlScope takes allow patterns, then deny patterns; the deny list is empty here.
  return Authority({{"dialog", {"message", "open", "save"}}}, std::move(grants),
                   UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}});
}

}  // namespace

// `*` matches any run of characters, including none and including '/' and ':'. `?` matches exactly
// one character. Matching covers the whole text and is case-sensitive, so an empty pattern matches
// only empty text. The last case fails because the text never ends in 'a'.
TEST(Glob, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything/at:all", true},
      {"ma*", "main", true},
      {"*in", "main", true},
      {"m*n", "mn", true},
      {"m*n", "main!", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"https://*", "https://x", true},
      {"https://*", "https:/x", false},
      {"**", "x", true},
      {"*a", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// A command missing from the grants gives unknown_command. A granted command from a window no
// pattern matches gives wrong_window. A granted command from remote content gives remote_content.
TEST(Capability, AcceptsAndRefuses) {
  const Authority auth = app_like_authority();
  struct Case {
    const char* command;
    const char* window;
    Origin origin;
    Verdict want;
  };
  const Case cases[] = {
      {"plugin:dialog|open", "main", Origin::local, Verdict::allowed},
      {"plugin:dialog|save", "main", Origin::local, Verdict::allowed},
      {"plugin:dialog|message", "main", Origin::local, Verdict::allowed},
      {"plugin:window|internal_toggle_maximize", "main", Origin::local, Verdict::allowed},
      // The window commands the page's drag region would need are not in the list.
      {"plugin:window|start_dragging", "main", Origin::local, Verdict::unknown_command},
      {"plugin:window|close", "main", Origin::local, Verdict::unknown_command},
      // Global-shortcut commands: the plugin's default set is empty.
      {"plugin:global-shortcut|register", "main", Origin::local, Verdict::unknown_command},
      {"plugin:global-shortcut|unregister_all", "main", Origin::local, Verdict::unknown_command},
      // Another window, or content from outside, gets nothing.
      {"plugin:dialog|open", "second", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "Main", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "main2", Origin::local, Verdict::wrong_window},
      {"plugin:dialog|open", "main", Origin::remote, Verdict::remote_content},
      // Whole-text, case-sensitive match of the command.
      {"plugin:Dialog|open", "main", Origin::local, Verdict::unknown_command},
      {"plugin:dialog|ope", "main", Origin::local, Verdict::unknown_command},
      {"plugin:dialog|open ", "main", Origin::local, Verdict::unknown_command},
      {"dialog|open", "main", Origin::local, Verdict::unknown_command},
      {"get_settings", "main", Origin::local, Verdict::unknown_command},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth.check(c.command, c.window, c.origin), c.want) << c.command << " @ " << c.window;
  }
  // A default Authority holds no grants, so it refuses even a command the app-like one allows.
  EXPECT_FALSE(Authority().allows("plugin:dialog|open", "main", Origin::local));
}

TEST(Capability, GrantForWindowPatterns) {
  // A grant matches when any of its window patterns matches. "tool" fails "tool-*" because the
  // hyphen is required.
  Authority auth({}, {{"plugin:app|name", Origin::local, {"main", "tool-*"}}}, {});
  EXPECT_TRUE(auth.allows("plugin:app|name", "tool-1", Origin::local));
  EXPECT_TRUE(auth.allows("plugin:app|name", "main", Origin::local));
  EXPECT_FALSE(auth.allows("plugin:app|name", "tool", Origin::local));
}

TEST(OpenerScope, SchemesAllowedAndRefused) {
  const Authority auth = app_like_authority();
  const std::pair<const char*, bool> cases[] = {
      {"https://www.virustotal.com/gui/ip-address/8.8.8.8", true},
      {"https://www.abuseipdb.com/check/2001:db8::1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"HTTPS://example.com/", true},  // the scheme is case-insensitive
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"smb://host/share", false},
      {"/usr/bin/xterm", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(auth.opener_allows(url), ok) << url;
  // The system would be handed only the text before a NUL: never the address that was checked.
  using namespace std::string_literals;
  for (const std::string& url : {"https://www.virustotal.com/\0file:///etc/passwd"s,
                                 "https://example.com/\0"s, "\0https://example.com/"s})
    EXPECT_FALSE(auth.opener_allows(url)) << ::testing::PrintToString(url);

  Authority denying({}, {}, UrlScope{{"https://*"}, {"https://blocked.example/*"}});
  EXPECT_TRUE(denying.opener_allows("https://fine.example/"));
  EXPECT_FALSE(denying.opener_allows("https://blocked.example/x"));
}

TEST(Capability, TextsNameTheCommand) {
  // refusal_text and not_found_text both include the command name. They differ for the same
  // command, so a refused command reads differently from an unknown one.
  EXPECT_NE(refusal_text("plugin:window|start_dragging").find("plugin:window|start_dragging"),
            std::string::npos);
  EXPECT_NE(not_found_text("get_setting").find("get_setting"), std::string::npos);
  EXPECT_NE(refusal_text("x"), not_found_text("x"));
}
