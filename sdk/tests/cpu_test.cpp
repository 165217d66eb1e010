// Processor feature detection: the override rule as a table, and detection against what the
// kernel reports in /proc/cpuinfo (Linux lists avx/avx2/avx512f only when it enabled their state).
#include "platform/cpu.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using lumora::platform::CpuFeatures;
using lumora::platform::lower_to_forced_level;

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
  const CpuFeatures& f = lumora::platform::cpu_features_detected();
  EXPECT_EQ(f.avx, cpuinfo_has(flags, "avx"));
  EXPECT_EQ(f.avx2, cpuinfo_has(flags, "avx2"));
  EXPECT_EQ(f.avx512f, cpuinfo_has(flags, "avx512f"));
  // The same object every time: detected once per process.
  EXPECT_EQ(&f, &lumora::platform::cpu_features_detected());
}

}  // namespace
