// Processor features, each counted only when the OS has enabled its register state (XCR0).
// Detected once per process; safe from any thread.
#pragma once

namespace lumora::platform {

struct CpuFeatures {
  bool avx = false;
  bool avx2 = false;
  bool avx512f = false;
};

// The detected features, lowered by the environment variable LUMORA_FORCE_KERNEL when set
// (scalar, avx, avx2 or avx512: nothing above the named level counts). Never raised above the
// hardware's.
const CpuFeatures& cpu_features();
// What the hardware and OS support, ignoring the override.
const CpuFeatures& cpu_features_detected();

}  // namespace lumora::platform
