// Which framework commands the page may call, and which addresses the opener may hand to the
// system.
//
// A framework command is the text "plugin:" + area + "|" + command. `Authority::check` accepts a
// call only when all three hold: the calling window's label matches one of the entry's window
// patterns, the calling content is the application's own (local), and the command text is one of
// the allowed entries. The application's own commands never come here.
//
// Patterns are globs: "*" matches any run of characters (including none), "?" one character;
// everything else matches itself, byte for byte.
//
// Thread-safety: an `Authority` is immutable once built; all members are safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumora::shell {

bool glob_match(std::string_view pattern, std::string_view text);

// Where the calling content came from.
enum class Origin { local, remote };

// One allowed command as resolved from the capability.
struct CommandGrant {
  std::string command;               // "plugin:window|internal_toggle_maximize"
  Origin origin = Origin::local;     // content kind the grant applies to
  std::vector<std::string> windows;  // glob patterns of window labels, e.g. {"main"}
};

// A plugin-wide address scope (the opener's): allow and deny patterns on the whole address.
struct UrlScope {
  std::vector<std::string> allow;  // e.g. "https://*", "mailto:*"
  std::vector<std::string> deny;
};

// The permission manifest of one area or plugin, kept as data: its identifier and the commands of
// its default permission set.
struct PermissionManifest {
  std::string name;                      // "core:window", "dialog", "opener", ...
  std::vector<std::string> default_set;  // command names of the default set
};

enum class Verdict { allowed, unknown_command, wrong_window, remote_content };

class Authority {
 public:
  Authority() = default;  // allows nothing
  Authority(std::vector<PermissionManifest> manifests, std::vector<CommandGrant> grants,
            UrlScope opener_scope);

  Verdict check(std::string_view command, std::string_view window_label, Origin origin) const;
  bool allows(std::string_view command, std::string_view window_label, Origin origin) const {
    return check(command, window_label, origin) == Verdict::allowed;
  }

  // True when the opener may open `url`: it holds no NUL byte, no deny pattern matches and an
  // allow pattern does.
  bool opener_allows(std::string_view url) const;

  const std::vector<PermissionManifest>& manifests() const { return manifests_; }
  const std::vector<CommandGrant>& grants() const { return grants_; }
  const UrlScope& opener_scope() const { return opener_scope_; }

 private:
  std::vector<PermissionManifest> manifests_;
  std::vector<CommandGrant> grants_;
  std::unordered_map<std::string, std::size_t> by_command_;
  UrlScope opener_scope_;
};

// The refusal text the page receives for a framework command that the capability does not allow.
std::string refusal_text(std::string_view command);

// The text for a command that nothing handles.
std::string not_found_text(std::string_view command);

}  // namespace lumora::shell
