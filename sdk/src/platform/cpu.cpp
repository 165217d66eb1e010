// Feature detection by CPUID plus XGETBV: a processor may report AVX while the OS has not enabled
// the wider register state (then using it faults), so each level also needs its XCR0 bits.
#include "platform/cpu.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace lumora::platform {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Read through inline assembly so this file needs no -mxsave flag.
std::uint64_t read_xcr0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

CpuFeatures detect() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return f;
  const unsigned max_leaf = eax;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool cpu_avx = (ecx & (1u << 28)) != 0;
  if (!osxsave || !cpu_avx) return f;
  const std::uint64_t xcr0 = read_xcr0();
  const bool ymm_state = (xcr0 & 0x6) == 0x6;    // SSE + AVX halves
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;  // plus opmask, ZMM_Hi256, Hi16_ZMM
  if (!ymm_state) return f;
  f.avx = true;
  if (max_leaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    f.avx2 = (ebx & (1u << 5)) != 0;
    f.avx512f = zmm_state && (ebx & (1u << 16)) != 0;
  }
  return f;
}
#else
CpuFeatures detect() { return {}; }
#endif

}  // namespace

CpuFeatures lower_to_forced_level(CpuFeatures detected, const char* force) {
  if (force == nullptr) return detected;
  CpuFeatures cap;
  if (std::strcmp(force, "scalar") == 0) {
    cap = {false, false, false};
  } else if (std::strcmp(force, "avx") == 0) {
    cap = {true, false, false};
  } else if (std::strcmp(force, "avx2") == 0) {
    cap = {true, true, false};
  } else if (std::strcmp(force, "avx512") == 0) {
    cap = {true, true, true};
  } else {
    return detected;
  }
  return {detected.avx && cap.avx, detected.avx2 && cap.avx2, detected.avx512f && cap.avx512f};
}

const CpuFeatures& cpu_features_detected() {
  static const CpuFeatures features = detect();
  return features;
}

const CpuFeatures& cpu_features() {
  static const CpuFeatures features =
      lower_to_forced_level(cpu_features_detected(), std::getenv("LUMORA_FORCE_KERNEL"));
  return features;
}

}  // namespace lumora::platform
