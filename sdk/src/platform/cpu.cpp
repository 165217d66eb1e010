// STUB: replaced by the feature detection.
#include "platform/cpu.hpp"
namespace lumora::platform {
const CpuFeatures& cpu_features() { static CpuFeatures f; return f; }
const CpuFeatures& cpu_features_detected() { static CpuFeatures f; return f; }
}  // namespace lumora::platform
