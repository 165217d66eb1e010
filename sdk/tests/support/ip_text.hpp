// Seeded random texts dense in address-like bytes, and readable listings of extractor tables, for
// the tests that hold the extractor, or what is built on it, to the whole-input pass.
// LUMORA_TEST_SEED replays another seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ioc.hpp"

namespace lumora::testing {

// One line per address, "TEXT v4|v6 HITS/NOISE_HITS", sorted.
inline std::string listing(const analytics::ioc::IpTable& table) {
  std::vector<std::string> lines;
  for (const auto& [key, c] : table) {
    lines.push_back(analytics::ioc::ip_key_text(key) + (key.is_v6 ? " v6 " : " v4 ") +
                    std::to_string(c.hits) + "/" + std::to_string(c.noise_hits));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out.empty() ? "  (empty)\n" : out;
}

// The bytes as printable ASCII, others (and the backslash) as \xNN.
inline std::string escaped(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string input() {
    const std::size_t length = pick(301);
    std::string s;
    s.reserve(length + 48);
    while (s.size() < length) s += piece();
    s.resize(length);
    // Put a few well-formed addresses across or right at a 32-byte border.
    const int planted = static_cast<int>(pick(4));
    for (int i = 0; i < planted && length >= 8; ++i) {
      const std::string a = address();
      const std::size_t border = 32 * (1 + pick(length / 32 + 1));
      const std::size_t at = border >= a.size() ? border - pick(a.size() + 1) : 0;
      if (at + a.size() <= s.size()) s.replace(at, a.size(), a);
    }
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Mostly single bytes from a dense alphabet, sometimes a whole address or a run of one class.
  std::string piece() {
    static const std::string text = "0123456789abcdefABCDEF..::::xyzgXZ -_[]/%\t\n";
    const std::size_t roll = pick(100);
    if (roll < 70) return std::string(1, text[pick(text.size())]);
    if (roll < 80) return std::string(1, static_cast<char>(pick(256)));
    if (roll < 85) return std::string(1 + pick(40), "0:a.\x01"[pick(5)]);
    return address();
  }

  std::string address() {
    char buf[64];
    switch (pick(5)) {
      case 0:
        std::snprintf(buf, sizeof buf, "%zu.%zu.%zu.%zu", pick(300), pick(256), pick(256), pick(256));
        break;
      case 1:
        std::snprintf(buf, sizeof buf, "%zx::%zx", pick(0x10000), pick(0x10000));
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "%zx:%zx:%zx:%zx:%zx:%zx:%zx:%zx", pick(0x10000), pick(16),
                      pick(0x100), pick(0x10000), pick(2), pick(0x10000), pick(0x1000), pick(0x10000));
        break;
      case 3:
        std::snprintf(buf, sizeof buf, "::ffff:%zu.%zu.%zu.%zu", pick(256), pick(256), pick(256), pick(256));
        break;
      default:
        std::snprintf(buf, sizeof buf, "[%zx:db8::%zx]:%zu", pick(0x10000), pick(0x10000), pick(65536));
        break;
    }
    return buf;
  }

  std::mt19937_64 rng_;
};

inline std::uint64_t test_seed() {
  const char* env = std::getenv("LUMORA_TEST_SEED");
  return env != nullptr ? std::strtoull(env, nullptr, 0) : 0x10C5EED;
}

}  // namespace lumora::testing
