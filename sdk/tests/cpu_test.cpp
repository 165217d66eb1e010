// Processor feature detection: the level rule and the override rule as tables, and detection
// against what the kernel reports in /proc/cpuinfo (Linux lists avx/avx2/avx512f only when it
// enabled their state).
#include "platform/cpu.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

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

bool cpuinfo_has(const std::string& flags, const std::string& flag) {
  std::istringstream in(flags);
  std::string word;
  while (in >> word) {
    if (word == flag) return true;
  }
  return false;
}

TEST(CpuDetect, MatchesTheKernelsView) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::string flags;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) == 0) {
      flags = line.substr(line.find(':') + 1);
      break;
    }
  }
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  const auto all_of = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (!cpuinfo_has(flags, name)) return false;
    }
    return true;
  };
  // Linux calls SSE3 "pni" and LZCNT "abm".
  const bool avx = all_of({"avx", "popcnt", "pni", "ssse3", "sse4_1", "sse4_2"});
  const bool avx2 = avx && all_of({"avx2", "bmi1", "bmi2", "abm"});
  const bool avx512f = avx2 && all_of({"avx512f", "fma", "f16c"});
  const CpuFeatures& f = lumora::platform::cpu_features_detected();
  EXPECT_EQ(f.avx, avx);
  EXPECT_EQ(f.avx2, avx2);
  EXPECT_EQ(f.avx512f, avx512f);
  // The same object every time: detected once per process.
  EXPECT_EQ(&f, &lumora::platform::cpu_features_detected());
}

}  // namespace
