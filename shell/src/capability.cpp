/*
 * Implements the capability checks. These are a byte-wise glob matcher, the Authority that finds a
 * framework command's grant and tests the caller's origin and window label against it, and the
 * opener's address filter. It also provides the two refusal texts the bridge sends.
 */
#include "capability.hpp"

namespace lumora::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: the last "*" seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Authority::Authority(std::vector<PermissionManifest> manifests, std::vector<CommandGrant> grants,
                     UrlScope opener_scope)
    : manifests_(std::move(manifests)), grants_(std::move(grants)), opener_scope_(std::move(opener_scope)) {
  // emplace keeps the first index when two grants name the same command, so check only ever
  // consults that first grant.
  for (std::size_t i = 0; i < grants_.size(); ++i) by_command_.emplace(grants_[i].command, i);
}

Verdict Authority::check(std::string_view command, std::string_view window_label, Origin origin) const {
  auto it = by_command_.find(std::string(command));
  if (it == by_command_.end()) return Verdict::unknown_command;
  const CommandGrant& grant = grants_[it->second];
  // Origin is tested before the window patterns, so remote content is refused whatever its window
  // label.
  if (origin != grant.origin) return Verdict::remote_content;
  for (const auto& pattern : grant.windows)
    if (glob_match(pattern, window_label)) return Verdict::allowed;
  return Verdict::wrong_window;
}

bool Authority::opener_allows(std::string_view url) const {
  // The handler is given the text up to its first NUL, an address other than the one checked here.
  if (url.find('\0') != std::string_view::npos) return false;
  // Schemes are case-insensitive; patterns name them in lower case.
  std::string normal(url);
  const auto colon = normal.find(':');
  for (std::size_t i = 0; colon != std::string::npos && i < colon; ++i) {
    if (normal[i] >= 'A' && normal[i] <= 'Z') normal[i] = static_cast<char>(normal[i] - 'A' + 'a');
  }
  // Deny patterns run first, so a matching deny wins over any allow.
  for (const auto& pattern : opener_scope_.deny)
    if (glob_match(pattern, normal)) return false;
  for (const auto& pattern : opener_scope_.allow)
    if (glob_match(pattern, normal)) return true;
  return false;
}

std::string refusal_text(std::string_view command) {
  return std::string(command) + " not allowed: the capability does not grant it to this window";
}

std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

}  // namespace lumora::shell
