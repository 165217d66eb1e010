// Processor feature detection: the level rule and the override rule as tables, and detection
// against a reading of the processor made by other code than ours.
#include "platform/cpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using lumora::platform::CpuFeatures;
using lumora::platform::CpuidReport;
using lumora::platform::kernel_levels;
using lumora::platform::lower_to_forced_level;

TEST(CpuLevels, EachLevelNeedsEverySetItsKernelsAreCompiledFor) {
  CpuidReport full;
  for (bool CpuidReport::*set :
       {&CpuidReport::sse3, &CpuidReport::ssse3, &CpuidReport::sse41, &CpuidReport::sse42,
        &CpuidReport::popcnt, &CpuidReport::avx, &CpuidReport::fma, &CpuidReport::f16c, &CpuidReport::avx2,
        &CpuidReport::bmi1, &CpuidReport::bmi2, &CpuidReport::lzcnt, &CpuidReport::avx512f,
        &CpuidReport::ymm_state, &CpuidReport::zmm_state}) {
    full.*set = true;
  }
  const CpuFeatures all{true, true, true};
  const CpuFeatures up_to_avx2{true, true, false};
  const CpuFeatures avx_only{true, false, false};
  const CpuFeatures none{};
  const struct {
    const char* missing;
    bool CpuidReport::*set;
    CpuFeatures want;
  } cases[] = {
      {"nothing", nullptr, all},
      {"BMI1", &CpuidReport::bmi1, avx_only},
      {"BMI2", &CpuidReport::bmi2, avx_only},
      {"LZCNT", &CpuidReport::lzcnt, avx_only},
      {"AVX2", &CpuidReport::avx2, avx_only},
      {"POPCNT", &CpuidReport::popcnt, none},
      {"SSE4.2", &CpuidReport::sse42, none},
      {"SSSE3", &CpuidReport::ssse3, none},
      {"AVX", &CpuidReport::avx, none},
      {"the AVX register state", &CpuidReport::ymm_state, none},
      {"AVX-512F", &CpuidReport::avx512f, up_to_avx2},
      {"the AVX-512 register state", &CpuidReport::zmm_state, up_to_avx2},
      {"FMA", &CpuidReport::fma, up_to_avx2},
      {"F16C", &CpuidReport::f16c, up_to_avx2},
  };
  for (const auto& c : cases) {
    CpuidReport report = full;
    if (c.set != nullptr) report.*c.set = false;
    EXPECT_TRUE(kernel_levels(report) == c.want) << "without " << c.missing;
  }
  EXPECT_TRUE(kernel_levels(CpuidReport{}) == none);
}

TEST(CpuOverride, LowersNeverRaises) {
  const CpuFeatures all{true, true, true};
  const CpuFeatures avx2_only{true, true, false};
  const CpuFeatures none{};
  const struct {
    CpuFeatures detected;
    const char* force;
    CpuFeatures want;
  } cases[] = {
      {all, nullptr, all},      {all, "", all},         {all, "bogus", all},
      {all, "SCALAR", all},     {all, "scalar", none},  {all, "avx", {true, false, false}},
      {all, "avx2", avx2_only}, {all, "avx512", all},   {avx2_only, "avx512", avx2_only},
      {none, "avx2", none},     {none, "avx512", none}, {avx2_only, "scalar", none},
  };
  for (const auto& c : cases) {
    const CpuFeatures got = lower_to_forced_level(c.detected, c.force);
    EXPECT_TRUE(got == c.want) << (c.force ? c.force : "(unset)");
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
// Which register state the OS saves, read here rather than trusted to the compiler's runtime.
__attribute__((target("xsave"))) std::uint64_t xcr0() { return _xgetbv(0); }

// The levels as the compiler's runtime sees the processor: libgcc reads CPUID with its own code.
// /proc/cpuinfo is no reference: a virtual machine's kernel may leave out flags that CPUID reports
// (seen: "abm" missing while LZCNT is reported and runs).
CpuFeatures reference_levels() {
  __builtin_cpu_init();
  bool ymm_state = false;
  bool zmm_state = false;
  if (__builtin_cpu_supports("osxsave")) {
    const std::uint64_t enabled = xcr0();
    ymm_state = (enabled & 0x6) == 0x6;
    zmm_state = (enabled & 0xE6) == 0xE6;
  }
  CpuFeatures f;
  f.avx = ymm_state && __builtin_cpu_supports("avx") && __builtin_cpu_supports("popcnt") &&
          __builtin_cpu_supports("sse3") && __builtin_cpu_supports("ssse3") &&
          __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2");
  f.avx2 = f.avx && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt");
  f.avx512f = f.avx2 && zmm_state && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma") &&
              __builtin_cpu_supports("f16c");
  return f;
}

TEST(CpuDetect, MatchesTheCompilersReading) {
  const CpuFeatures want = reference_levels();
  const CpuFeatures& f = lumora::platform::cpu_features_detected();
  EXPECT_EQ(f.avx, want.avx);
  EXPECT_EQ(f.avx2, want.avx2);
  EXPECT_EQ(f.avx512f, want.avx512f);
  // The same object every time: detected once per process.
  EXPECT_EQ(&f, &lumora::platform::cpu_features_detected());
}
#else
TEST(CpuDetect, MatchesTheCompilersReading) {
  // clang's runtime has no name for F16C or LZCNT.
  GTEST_SKIP() << "needs GCC's __builtin_cpu_supports on x86";
}
#endif

}  // namespace
