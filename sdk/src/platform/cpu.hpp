// Processor features, each counted only when the OS has enabled its register state (XCR0).
// Detected once per process; safe from any thread. The returned references stay valid for the
// life of the process.
#pragma once

namespace lumora::platform {

struct CpuFeatures {
  bool avx = false;
  bool avx2 = false;
  bool avx512f = false;
  bool operator==(const CpuFeatures&) const = default;
};

// The detected features, lowered by the environment variable LUMORA_FORCE_KERNEL when set
// (scalar, avx, avx2 or avx512: nothing above the named level counts). Never raised above the
// hardware's.
const CpuFeatures& cpu_features();
// What the hardware and OS support, ignoring the override.
const CpuFeatures& cpu_features_detected();

// The override rule on its own: `detected` lowered to the level named by `force` (null, empty or
// an unknown name leaves it as it is).
CpuFeatures lower_to_forced_level(CpuFeatures detected, const char* force);

}  // namespace lumora::platform
