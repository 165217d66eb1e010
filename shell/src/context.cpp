/*
 * Parses the two text forms the application context carries: semantic versions and addresses.
 * parse_semver strips the build part after the first '+', then the pre-release after the first
 * '-', then requires exactly three dot-separated numbers. parse_url splits the input into scheme,
 * authority and path and reads an optional port. On failure, each returns an error quoting the
 * whole input instead of a partial value.
 */
#include "context.hpp"

#include <charconv>

namespace lumora::shell {
namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" is accepted and "07" is not. from_chars rejects signs and values beyond 64 bits, and the
  // end check rejects trailing characters such as "3a".
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  // Each '.' and the end need a non-empty run, so "a..b", ".a" and "a." all fail.
  return run != 0;
}

}  // namespace

platform::Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // '+' is cut first, so in "1.0.0+build-5" the '-' stays inside the build part rather than
  // starting a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build))
      return platform::Error("invalid build part in version \"" + std::string(text) + "\"");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre)) {
      return platform::Error("invalid pre-release part in version \"" + std::string(text) + "\"");
    }
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) {
      return platform::Error("version \"" + std::string(text) + "\" is not MAJOR.MINOR.PATCH");
    }
    if (!parse_number(last ? rest : rest.substr(0, dot), *parts[i])) {
      return platform::Error("invalid number in version \"" + std::string(text) + "\"");
    }
    if (!last) rest = rest.substr(dot + 1);
  }
  return v;
}

platform::Result<Url> parse_url(std::string_view text) {
  Url url;
  const auto colon = text.find("://");
  // Position 0 would give an empty scheme, as in "://host".
  if (colon == std::string_view::npos || colon == 0)
    return platform::Error("not an address: " + std::string(text));
  url.scheme = std::string(text.substr(0, colon));
  for (char c : url.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return platform::Error("invalid scheme in address: " + std::string(text));
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    std::uint64_t port = 0;
    // The port is taken after the last ':' in the authority. An empty port ("host:") or a value
    // above 65535 is an error.
    if (!parse_number(authority.substr(c + 1), port) || port > 65535)
      return platform::Error("invalid port in address: " + std::string(text));
    url.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, c);
  }
  if (authority.empty()) return platform::Error("no host in address: " + std::string(text));
  url.host = std::string(authority);
  return url;
}

}  // namespace lumora::shell
