// Newline finders of the line index: the scalar one against a naive oracle, every vector one the
// processor supports against the scalar one on seeded random buffers (newlines on block borders,
// tails from 0 to beyond two blocks, dense and sparse), no load past the input, no store past the
// stated slack, and the run-time choice under LUMORA_FORCE_KERNEL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/line_index_kernels.hpp"
#include "platform/cpu.hpp"
#include "support/forced_kernel_child.hpp"

namespace {

namespace detail = lumora::engine::ingest::detail;
using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::uint64_t>;

constexpr std::uint64_t kCanary = 0xC0FFEE'C0FFEE'C0FFull;

// Written from the rule alone: base + i + 1 for each '\n' at i.
Offsets oracle(const Bytes& b, std::uint64_t base) {
  Offsets out;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i] == '\n') out.push_back(base + i + 1);
  return out;
}

// Runs a finder with exactly the room it may use, and checks that the canary after it survives.
Offsets run(const detail::NewlineKernel& k, const std::uint8_t* bytes, std::size_t len, std::uint64_t base) {
  Offsets out(len + detail::kNewlineSlack + 1, kCanary);
  const std::size_t n = k.find(bytes, len, base, out.data());
  EXPECT_EQ(out.back(), kCanary) << k.name << ": store past the slack, len " << len;
  EXPECT_LE(n, len) << k.name;
  out.resize(std::min(n, len));
  return out;
}

Offsets run(const detail::NewlineKernel& k, const Bytes& b, std::uint64_t base) {
  return run(k, b.data(), b.size(), base);
}

const detail::NewlineKernel kScalar{"scalar", &detail::find_newlines_scalar};

// Vector finders the hardware can run (the forcing variable does not hide them here).
std::vector<detail::NewlineKernel> vector_kernels() {
  std::vector<detail::NewlineKernel> out;
  if (lumora::platform::cpu_features_detected().avx2) out.push_back({"avx2", &detail::find_newlines_avx2});
  return out;
}

std::vector<detail::NewlineKernel> all_kernels() {
  std::vector<detail::NewlineKernel> out{kScalar};
  for (const auto& k : vector_kernels()) out.push_back(k);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A buffer of `len` bytes with '\n' at the given positions and 'x' elsewhere.
Bytes with_newlines_at(std::size_t len, std::initializer_list<std::size_t> at) {
  Bytes b(len, 'x');
  for (std::size_t i : at)
    if (i < len) b[i] = '\n';
  return b;
}

TEST(NewlineFinder, SeedTable) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint64_t base;
  } cases[] = {
      {"empty", {}, 0},
      {"one newline", text("\n"), 0},
      {"no newline", text("no newline in here at all, not one"), 7},
      {"carriage return is not a newline", text("a\r\nb\rc\n"), 0},
      {"first and last byte of a block", with_newlines_at(64, {0, 63}), 100},
      {"either side of a block border", with_newlines_at(130, {62, 63, 64, 65, 127, 128, 129}), 0},
      {"every byte of three blocks", Bytes(192, '\n'), 1000},
      {"five in one block, then one", with_newlines_at(128, {1, 2, 3, 4, 5, 70}), 0},
      {"tail only", with_newlines_at(63, {0, 31, 32, 62}), 0},
      {"high base", with_newlines_at(100, {10, 99}), (std::uint64_t{1} << 40) + 3},
      {"bytes that differ from newline by one bit", Bytes{0x0B, 0x08, 0x8A, 0x4A, 0x1A, 0x0E, 0x02, 0x0A}, 0},
  };
  for (const Case& c : cases) {
    const Offsets want = oracle(c.bytes, c.base);
    for (const auto& k : all_kernels()) EXPECT_EQ(run(k, c.bytes, c.base), want) << k.name << ": " << c.what;
  }
}

// Every length up to past two blocks, then longer ones, at densities from every byte to none.
TEST(NewlineFinder, VectorMatchesScalarOnSeededRandomBuffers) {
  const auto kernels = vector_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector finder on this processor";
  std::mt19937_64 rng(1104);
  const unsigned densities[] = {1, 2, 5, 16, 64, 256, 0};  // one byte in d is '\n'; 0: none
  for (unsigned d : densities) {
    for (int round = 0; round < 400; ++round) {
      const std::size_t len = round < 140 ? std::size_t(round) : 140 + rng() % 9000;
      Bytes b(len);
      for (auto& c : b) {
        c = std::uint8_t(rng());
        if (c == '\n') c = 'n';
        if (d != 0 && rng() % d == 0) c = '\n';
      }
      // Block borders and the ends get a newline now and then.
      for (std::size_t border = 63; border + 1 < len && d != 0; border += 64) {
        if (rng() % 4 == 0) b[border] = '\n';
        if (rng() % 4 == 0) b[border + 1] = '\n';
      }
      if (len > 0 && d != 0 && rng() % 3 == 0) b[len - 1] = '\n';
      if (len > 0 && d != 0 && rng() % 3 == 0) b[0] = '\n';
      // An offset start too, so the input is not always aligned.
      const std::size_t skew = len > 0 ? rng() % std::min<std::size_t>(len, 40) : 0;
      const std::uint64_t base = rng() % (std::uint64_t{1} << 42);
      const Offsets want = run(kScalar, b.data() + skew, len - skew, base);
      ASSERT_EQ(want, oracle(Bytes(b.begin() + std::ptrdiff_t(skew), b.end()), base))
          << "scalar, len " << len;
      for (const auto& k : kernels) {
        ASSERT_EQ(run(k, b.data() + skew, len - skew, base), want)
            << k.name << ", density " << d << ", len " << len << ", skew " << skew << ", round " << round;
      }
    }
  }
}

// The input ends right before an unreadable page: a load past its end faults.
TEST(NewlineFinder, NoReadPastTheInput) {
  const long page = sysconf(_SC_PAGESIZE);
  void* mem =
      mmap(nullptr, 2 * std::size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* base = static_cast<std::uint8_t*>(mem);
  ASSERT_EQ(mprotect(base + page, std::size_t(page), PROT_NONE), 0);
  const std::uint8_t* end = base + page;
  for (std::uint8_t fill : {std::uint8_t('\n'), std::uint8_t('x')}) {
    std::memset(base, fill, std::size_t(page));
    for (const auto& k : all_kernels()) {
      for (std::size_t len = 0; len <= 200; ++len) {
        const Offsets got = run(k, end - len, len, 0);
        ASSERT_EQ(got.size(), fill == '\n' ? len : 0) << k.name << " len " << len;
      }
    }
  }
  munmap(mem, 2 * std::size_t(page));
}

// Child side of the forcing test, disabled in normal runs; the parent runs it in a new process.
TEST(NewlineKernelChoice, DISABLED_ChildReportsChoice) {
  const char* expect = std::getenv("LINE_INDEX_TEST_EXPECT");
  if (expect == nullptr) GTEST_SKIP() << "only run by NewlineKernelChoice.ForcingAKernelChangesTheChoice";
  ASSERT_STREQ(detail::newline_kernel().name, expect);
  // The chosen finder is the one that runs.
  const Bytes b = text("a\nbc\n");
  Offsets out(b.size() + detail::kNewlineSlack);
  ASSERT_EQ(detail::newline_kernel().find(b.data(), b.size(), 0, out.data()), 2u);
}

int run_child(const std::string& force, const std::string& expect) {
  return lumora::testing::run_forced_child(force, "LINE_INDEX_TEST_EXPECT", expect,
                                           "NewlineKernelChoice.DISABLED_ChildReportsChoice");
}

TEST(NewlineKernelChoice, ForcingAKernelChangesTheChoice) {
  const bool avx2 = lumora::platform::cpu_features_detected().avx2;
  struct Level {
    const char* force;
    const char* kernel;
  } levels[] = {
      {"scalar", "scalar"},
      {"avx", "scalar"},  // no finder of its own: the next one down
      {"avx2", avx2 ? "avx2" : "scalar"},
      {"avx512", avx2 ? "avx2" : "scalar"},
  };
  for (const Level& level : levels) {
    EXPECT_EQ(run_child(level.force, level.kernel), 0) << "LUMORA_FORCE_KERNEL=" << level.force;
    // A wrong expectation must fail, so the child really ran the check.
    EXPECT_NE(run_child(level.force, "none"), 0) << "LUMORA_FORCE_KERNEL=" << level.force;
  }
}

}  // namespace
