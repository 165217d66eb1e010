// Feature detection by CPUID plus XGETBV: a processor may report AVX while the OS has not enabled
// the wider register state (then using it faults), so each level also needs its XCR0 bits.
// Kept in step with the kernel flags in cmake/lumora.cmake: a set added there is required here.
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

CpuidReport read_cpuid() {
  CpuidReport r;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return r;
  const unsigned max_leaf = eax;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return r;
  r.sse3 = (ecx & (1u << 0)) != 0;
  r.ssse3 = (ecx & (1u << 9)) != 0;
  r.fma = (ecx & (1u << 12)) != 0;
  r.sse41 = (ecx & (1u << 19)) != 0;
  r.sse42 = (ecx & (1u << 20)) != 0;
  r.popcnt = (ecx & (1u << 23)) != 0;
  r.avx = (ecx & (1u << 28)) != 0;
  r.f16c = (ecx & (1u << 29)) != 0;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  // XGETBV exists only when the OS has turned on XSAVE.
  if (osxsave) {
    const std::uint64_t xcr0 = read_xcr0();
    r.ymm_state = (xcr0 & 0x6) == 0x6;    // SSE + AVX halves
    r.zmm_state = (xcr0 & 0xE6) == 0xE6;  // plus opmask, ZMM_Hi256, Hi16_ZMM
  }
  if (max_leaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    r.bmi1 = (ebx & (1u << 3)) != 0;
    r.avx2 = (ebx & (1u << 5)) != 0;
    r.bmi2 = (ebx & (1u << 8)) != 0;
    r.avx512f = (ebx & (1u << 16)) != 0;
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) r.lzcnt = (ecx & (1u << 5)) != 0;
  return r;
}

CpuFeatures detect() { return kernel_levels(read_cpuid()); }
#else
CpuFeatures detect() { return {}; }
#endif

}  // namespace

CpuFeatures kernel_levels(const CpuidReport& r) {
  CpuFeatures f;
  f.avx = r.ymm_state && r.avx && r.popcnt && r.sse3 && r.ssse3 && r.sse41 && r.sse42;
  f.avx2 = f.avx && r.avx2 && r.bmi1 && r.bmi2 && r.lzcnt;
  f.avx512f = f.avx2 && r.zmm_state && r.avx512f && r.fma && r.f16c;
  return f;
}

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
