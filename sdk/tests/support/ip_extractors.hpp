// The IP extractors this processor can run, for tests that hold every one to the same tables.
#pragma once

#include <vector>

#include "analytics/ioc.hpp"
#include "platform/cpu.hpp"

namespace lumora::testing {

// Scalar, and AVX2 where the processor has it.
inline std::vector<const analytics::ioc::IpExtractor*> ip_extractors() {
  static const analytics::ioc::ScalarIpExtractor scalar;
  static const analytics::ioc::Avx2IpExtractor avx2;
  std::vector<const analytics::ioc::IpExtractor*> out{&scalar};
  if (platform::cpu_features_detected().avx2) out.push_back(&avx2);
  return out;
}

}  // namespace lumora::testing
