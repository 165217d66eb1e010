/*
 * Splits paths into whole components and checks or repairs UTF-8 byte by byte. components yields a
 * leading "/" and the non-empty names, dropping "." except as the first name of a relative path.
 * file_name, extension and starts_with_components build on it. utf8_sequence measures one sequence
 * at a time, and lossy_text and is_valid_text walk the bytes with it.
 */
#include "platform/paths.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace lumora::platform {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // realpath with a null buffer allocates its result, which the unique_ptr hands to std::free.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return os_error(errno);
  return std::filesystem::path(resolved.get());
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    // A leading "." of a relative path is meaningful ("." alone is the current folder).
    if (!part.empty() && !(part == "." && !(out.empty() && i == 0))) out.push_back(part);
    i = j + 1;
  }
  return out;
}

bool starts_with_components(std::string_view path, std::string_view prefix) {
  const auto whole = components(path);
  const auto head = components(prefix);
  // A prefix with no components, such as "", matches every path.
  if (head.size() > whole.size()) return false;
  for (std::size_t k = 0; k < head.size(); ++k) {
    if (head[k] != whole[k]) return false;
  }
  return true;
}

std::optional<std::string> file_name(const std::filesystem::path& path) {
  const auto parts = components(path.native());
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> extension(const std::filesystem::path& path) {
  const auto name = file_name(path);
  if (!name || *name == "..") return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // "archive.tar.gz" gives "gz", ".env" gives none, and "a." gives an empty extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; `bad` then gets the length
// of its maximal invalid prefix (at least 1), which one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // lo and hi bound the second byte only: E0 and F0 raise lo to exclude overlong forms, ED lowers
  // hi to exclude UTF-16 surrogates, and F4 lowers hi to stop at U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end counts its valid bytes so far as one invalid prefix:
    // "\xE2\x82" at the end becomes a single U+FFFD.
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    // Only the second byte has the narrowed range.
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // This is U+FFFD in UTF-8; `bad` is at least 1, so the loop always advances.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace lumora::platform
