// libFuzzer target: the AVX2 pass must give the scalar pass's table for every input and mode
// (the AVX2 side is skipped on processors without AVX2; the scalar pass still runs, for memory
// errors). libFuzzer hands over an exact-size heap copy, so a read past either end is reported.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "analytics/ioc.hpp"
#include "platform/cpu.hpp"

namespace ioc = lumora::analytics::ioc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool have_avx2 = lumora::platform::cpu_features_detected().avx2;
  static const ioc::ScalarIpExtractor scalar;
  static const ioc::Avx2IpExtractor avx2;
  for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
    const ioc::IpTable want = scalar.extract(data, size, mode);
    for (const auto& [key, counts] : want) {
      if (counts.hits == 0 || counts.noise_hits > counts.hits) std::abort();
    }
    if (have_avx2 && !(avx2.extract(data, size, mode) == want)) {
      std::fprintf(stderr, "scalar and AVX2 tables differ in mode %d\n", int(mode));
      std::abort();
    }
  }
  return 0;
}
