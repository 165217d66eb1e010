// Substring scanner: the scalar scanner against a naive oracle, every vector scanner the processor
// supports against the scalar one, loads that stop at the haystack's end, and the run-time choice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/lumscan.hpp"
#include "platform/cpu.hpp"
#include "support/forced_kernel_child.hpp"

namespace {

using lumora::analytics::lumscan::Avx2Scanner;
using lumora::analytics::lumscan::Avx512Scanner;
using lumora::analytics::lumscan::AvxScanner;
using lumora::analytics::lumscan::ScalarScanner;
using lumora::analytics::lumscan::select_scanner;
using lumora::analytics::lumscan::SubstringScanner;
using Positions = std::vector<std::uint64_t>;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Written from the result rule alone, independent of every scanner.
Positions oracle(const Bytes& hay, const Bytes& needle, bool ci) {
  auto fold = [&](std::uint8_t c) { return ci && c >= 'A' && c <= 'Z' ? std::uint8_t(c + 32) : c; };
  Positions out;
  if (needle.empty() || needle.size() > hay.size()) return out;
  for (std::size_t p = 0; p + needle.size() <= hay.size(); ++p) {
    bool eq = true;
    for (std::size_t i = 0; i < needle.size() && eq; ++i) eq = fold(hay[p + i]) == fold(needle[i]);
    if (eq) out.push_back(p);
  }
  return out;
}

struct Impl {
  std::shared_ptr<const SubstringScanner> scanner;
  std::size_t width;
};

// Vector scanners the hardware can run (the forcing variable does not hide them here).
std::vector<Impl> vector_impls() {
  const auto& cpu = lumora::platform::cpu_features_detected();
  std::vector<Impl> out;
  if (cpu.avx) out.push_back({std::make_shared<AvxScanner>(), 16});
  if (cpu.avx2) out.push_back({std::make_shared<Avx2Scanner>(), 32});
  if (cpu.avx512f) out.push_back({std::make_shared<Avx512Scanner>(), 64});
  return out;
}

std::vector<Impl> all_impls() {
  std::vector<Impl> out{{std::make_shared<ScalarScanner>(), 1}};
  for (auto& v : vector_impls()) out.push_back(v);
  return out;
}

Positions run(const SubstringScanner& s, const Bytes& hay, const Bytes& needle, bool ci) {
  return s.find_all(hay, needle, ci);
}

struct Case {
  const char* what;
  Bytes hay;
  Bytes needle;
  bool ci;
  Positions want;
};

TEST(Scanner, FixedCasesOnEveryImplementation) {
  const std::vector<Case> cases = {
      {"empty needle", bytes("abc"), {}, false, {}},
      {"empty haystack", {}, bytes("a"), false, {}},
      {"needle one byte longer than haystack", bytes("abc"), bytes("abcd"), false, {}},
      {"needle as long as haystack, equal", bytes("abcd"), bytes("abcd"), false, {0}},
      {"needle as long as haystack, different", bytes("abcd"), bytes("abce"), false, {}},
      {"overlapping matches", bytes("aaaa"), bytes("aa"), false, {0, 1, 2}},
      {"case folded", bytes("xabcXABC"), bytes("ABC"), true, {1, 5}},
      {"case kept", bytes("xabcXABC"), bytes("ABC"), false, {5}},
      {"digit first, letters folded", bytes("1aB 1Ab 2ab"), bytes("1ab"), true, {0, 4}},
      {"bracket is not folded into a brace", bytes("[a{a"), bytes("[A"), true, {0}},
      {"high bytes are never folded", {0xC9, 'a', 0xE9, 'A', 0xC9, 'A'}, {0xC9, 'A'}, true, {0, 4}},
      {"0xC9 and 0xE9 differ", {0xE9, 0xE9}, {0xC9}, true, {}},
      {"'@' and '`' are not letters", bytes("@`[{"), bytes("`"), true, {1}},
      {"one byte, match at the last byte of 65", bytes(std::string(64, 'x') + "q"), bytes("Q"), true, {64}},
      {"one byte, case kept", bytes(std::string(64, 'x') + "q"), bytes("Q"), false, {}},
  };
  for (const auto& impl : all_impls()) {
    for (const auto& c : cases) {
      EXPECT_EQ(run(*impl.scanner, c.hay, c.needle, c.ci), c.want) << impl.scanner->name() << ": " << c.what;
    }
  }
}

// A two-byte match whose first byte is the last of a W-byte block, for every block width, and
// matches that end at the haystack's last byte.
TEST(Scanner, MatchesAcrossBlockBordersAndAtTheEnd) {
  for (const auto& impl : all_impls()) {
    for (std::size_t w : {16u, 32u, 64u}) {
      for (std::size_t len : {w + 1, w + 3, 2 * w, 3 * w + 5}) {
        Bytes hay(len, 'x');
        hay[len - 2] = 'a';
        hay[len - 1] = 'B';
        hay[w - 1] = 'a';  // with len = w + 1 this is the match at the end, in lower case
        hay[w] = 'b';
        const Positions want = len - 2 == w - 1 ? Positions{w - 1} : Positions{w - 1, len - 2};
        EXPECT_EQ(run(*impl.scanner, hay, bytes("ab"), true), want)
            << impl.scanner->name() << " W=" << w << " len=" << len;
        EXPECT_EQ(run(*impl.scanner, hay, bytes("ab"), false), Positions{w - 1}) << impl.scanner->name();
      }
    }
  }
}

// Random haystacks and needles over small alphabets so that matches and near misses are common.
struct Alphabet {
  const char* what;
  Bytes symbols;
};

const std::vector<Alphabet>& alphabets() {
  static const std::vector<Alphabet> a = {
      {"a/A/b", bytes("aAb")},
      {"letters in both cases", bytes("aAbBzZ")},
      {"edges of the letter ranges", {'@', 'A', 'Z', '[', '`', 'a', 'z', '{'}},
      {"high bytes", {0xC9, 0xE9, 0x80, 0xFF, 'e', 'E', 0x00}},
  };
  return a;
}

Bytes random_bytes(std::mt19937_64& rng, const Bytes& symbols, std::size_t n) {
  std::uniform_int_distribution<std::size_t> pick(0, symbols.size() - 1);
  Bytes out(n);
  for (auto& b : out) b = symbols[pick(rng)];
  return out;
}

TEST(Scanner, ScalarAgreesWithOracle) {
  std::mt19937_64 rng(0x5eed1);
  ScalarScanner scalar;
  for (const auto& alpha : alphabets()) {
    for (int round = 0; round < 400; ++round) {
      const Bytes hay = random_bytes(rng, alpha.symbols, rng() % 150);
      const Bytes needle = random_bytes(rng, alpha.symbols, 1 + rng() % 5);
      for (bool ci : {false, true}) {
        ASSERT_EQ(run(scalar, hay, needle, ci), oracle(hay, needle, ci)) << alpha.what << " round " << round;
      }
    }
  }
}

TEST(Scanner, VectorScannersAgreeWithScalar) {
  const auto impls = vector_impls();
  if (impls.empty()) GTEST_SKIP() << "no vector instruction set on this processor";
  std::mt19937_64 rng(0x5eed2);
  ScalarScanner scalar;
  for (const auto& impl : impls) {
    const std::size_t w = impl.width;
    for (const auto& alpha : alphabets()) {
      // Every haystack length up to three blocks (tails 0 to 2W), then some longer ones.
      for (std::size_t len = 0; len <= 3 * w + 2; ++len) {
        for (int round = 0; round < 6; ++round) {
          const Bytes hay = random_bytes(rng, alpha.symbols, len);
          // Needle lengths 1..4 put the last start o at W-1, W and W+1 for suitable lengths;
          // some needles are cut from the haystack so that long ones match too.
          const std::size_t nlen = 1 + rng() % 4 + (round == 5 ? rng() % 20 : 0);
          Bytes needle = random_bytes(rng, alpha.symbols, nlen);
          if (round % 2 == 1 && len >= nlen) {
            const std::size_t at = rng() % (len - nlen + 1);
            needle.assign(hay.begin() + at, hay.begin() + at + nlen);
          }
          for (bool ci : {false, true}) {
            ASSERT_EQ(run(*impl.scanner, hay, needle, ci), run(scalar, hay, needle, ci))
                << impl.scanner->name() << " " << alpha.what << " len " << len << " needle " << nlen << " ci "
                << ci;
          }
        }
      }
      for (int round = 0; round < 30; ++round) {
        const Bytes hay = random_bytes(rng, alpha.symbols, 500 + rng() % 5000);
        const Bytes needle = random_bytes(rng, alpha.symbols, 1 + rng() % 3);
        for (bool ci : {false, true}) {
          ASSERT_EQ(run(*impl.scanner, hay, needle, ci), run(scalar, hay, needle, ci))
              << impl.scanner->name() << " " << alpha.what << " long round " << round;
        }
      }
    }
  }
}

// The haystack ends right before an unreadable page: a load past its end faults.
TEST(Scanner, NoReadPastTheHaystack) {
  const long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(mem);
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  std::memset(base, 'a', page);
  const std::uint8_t* end = base + page;
  for (const auto& impl : all_impls()) {
    for (std::size_t len = 0; len <= 200; ++len) {
      std::span<const std::uint8_t> hay(end - len, len);
      for (std::string_view n : {"a", "aa", "aaa", "ab"}) {
        const Bytes needle = bytes(n);
        const auto got = impl.scanner->find_all(hay, needle, true);
        const std::size_t want = n == "ab" || needle.size() > len ? 0 : len - needle.size() + 1;
        ASSERT_EQ(got.size(), want) << impl.scanner->name() << " len " << len << " needle " << n;
      }
    }
  }
  munmap(mem, 2 * page);
}

// Child side of the forcing test, disabled in normal runs; the parent runs it in a new process.
TEST(SelectScanner, DISABLED_ChildReportsChoice) {
  const char* expect = std::getenv("LUMSCAN_TEST_EXPECT");
  if (expect == nullptr) GTEST_SKIP() << "only run by SelectScanner.ForcingAKernelChangesTheChoice";
  EXPECT_STREQ(select_scanner()->name(), expect);
}

int run_child(const std::string& force, const std::string& expect) {
  return lumora::testing::run_forced_child(force, "LUMSCAN_TEST_EXPECT", expect,
                                           "SelectScanner.DISABLED_ChildReportsChoice");
}

TEST(SelectScanner, ForcingAKernelChangesTheChoice) {
  const auto& cpu = lumora::platform::cpu_features_detected();
  struct Level {
    const char* force;
    bool supported;
    const char* scanner;
  };
  const Level levels[] = {
      {"scalar", true, "scalar"},
      {"avx", cpu.avx, "avx"},
      {"avx2", cpu.avx2, "avx2"},
      {"avx512", cpu.avx512f, "avx512"},
  };
  for (const auto& level : levels) {
    if (!level.supported) continue;
    EXPECT_EQ(run_child(level.force, level.scanner), 0) << "LUMORA_FORCE_KERNEL=" << level.force;
    // A wrong expectation must fail, so the child really ran the check.
    EXPECT_NE(run_child(level.force, "none"), 0) << "LUMORA_FORCE_KERNEL=" << level.force;
  }
}

TEST(SelectScanner, FollowsTheReportedFeatures) {
  const auto& cpu = lumora::platform::cpu_features();
  const std::string want = cpu.avx512f ? "avx512" : cpu.avx2 ? "avx2" : cpu.avx ? "avx" : "scalar";
  const auto a = select_scanner();
  const auto b = select_scanner();
  EXPECT_EQ(a->name(), want);
  EXPECT_NE(a.get(), b.get()) << "each call gives a new object";
}

}  // namespace
