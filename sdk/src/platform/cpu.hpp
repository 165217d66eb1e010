// Which kernel levels this processor can run. A level counts only when the processor reports every
// instruction set that kernels of that level are compiled for (their flags in cmake/lumora.cmake)
// and the OS has enabled the register state they use (XCR0): a processor or virtual machine may
// report AVX2 without the bit-manipulation sets the AVX2 kernels also use, and running them there
// stops on an illegal instruction. Detected once per process; safe from any thread. The returned
// references stay valid for the life of the process.
#pragma once

#include <cstdint>

namespace lumora::platform {

// Each level includes the one before it.
struct CpuFeatures {
  bool avx = false;      // AVX kernels: AVX and POPCNT (with SSE3 to SSE4.2, which -mavx implies)
  bool avx2 = false;     // AVX2 kernels: the AVX level, AVX2, BMI1, BMI2 and LZCNT
  bool avx512f = false;  // AVX-512 kernels: the AVX2 level and AVX-512F (with FMA and F16C,
                         // which clang's -mavx512f implies)
  bool operator==(const CpuFeatures&) const = default;
};

// What CPUID and XGETBV report, one flag per instruction set and register state.
struct CpuidReport {
  bool sse3 = false, ssse3 = false, sse41 = false, sse42 = false, popcnt = false;
  bool avx = false, fma = false, f16c = false, avx2 = false, bmi1 = false, bmi2 = false, lzcnt = false;
  bool avx512f = false;
  bool ymm_state = false;  // the OS saves the AVX registers (XCR0 bits 1 and 2)
  bool zmm_state = false;  // and the AVX-512 ones (XCR0 bits 5 to 7)
};

// The levels a report allows: the detection rule on its own.
CpuFeatures kernel_levels(const CpuidReport& report);

// The detected levels, lowered by the environment variable LUMORA_FORCE_KERNEL when set
// (scalar, avx, avx2 or avx512: nothing above the named level counts). Never raised above the
// hardware's.
const CpuFeatures& cpu_features();
// What the hardware and OS support, ignoring the override.
const CpuFeatures& cpu_features_detected();

// The override rule on its own: `detected` lowered to the level named by `force` (null, empty or
// an unknown name leaves it as it is).
CpuFeatures lower_to_forced_level(CpuFeatures detected, const char* force);

}  // namespace lumora::platform
