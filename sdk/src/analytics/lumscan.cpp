/*
 * Gives each substring scanner its find_all and picks one for the running processor. The scalar
 * scanner tests every start position itself. The three vector scanners go through run_kernel,
 * which returns early on an empty or too-long needle and otherwise hands a kernel a sink whose
 * callback appends positions to the result vector. select_scanner takes the widest instruction set
 * the processor reports.
 */
#include "analytics/lumscan.hpp"

#include <cstring>

#include "analytics/lumscan_kernels.hpp"
#include "platform/cpu.hpp"

namespace lumora::analytics::lumscan {

namespace {

// Sink callback: owner is the result vector run_kernel placed in the sink, and each batch of
// positions is appended in the order given.
void append_to_vector(void* owner, const std::uint64_t* positions, std::size_t count) {
  auto& out = *static_cast<std::vector<std::uint64_t>*>(owner);
  out.insert(out.end(), positions, positions + count);
}

using Kernel = void (*)(const std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t, bool,
                        detail::MatchSink&);

std::vector<std::uint64_t> run_kernel(Kernel kernel, std::span<const std::uint8_t> haystack,
                                      std::span<const std::uint8_t> needle, bool case_insensitive) {
  std::vector<std::uint64_t> out;
  // Kernels are only called with 1 <= m <= n, so they can subtract m from n without wrapping.
  if (needle.empty() || needle.size() > haystack.size()) return out;
  detail::MatchSink sink{&out, &append_to_vector, {}, 0};
  kernel(haystack.data(), haystack.size(), needle.data(), needle.size(), case_insensitive, sink);
  // Called once the kernel returns and before out is returned.
  detail::sink_finish(sink);
  return out;
}

}  // namespace

std::vector<std::uint64_t> ScalarScanner::find_all(std::span<const std::uint8_t> haystack,
                                                   std::span<const std::uint8_t> needle,
                                                   bool case_insensitive) const {
  std::vector<std::uint64_t> out;
  const std::size_t n = haystack.size();
  const std::size_t m = needle.size();
  if (m == 0 || m > n) return out;
  const std::uint8_t* h = haystack.data();
  const std::uint8_t* nd = needle.data();
  // Last start where the whole needle fits, e.g. n = 5, m = 2 gives starts 0 to 3.
  const std::size_t last = n - m;
  if (case_insensitive) {
    const std::uint8_t first = detail::fold_byte(nd[0]);
    for (std::size_t p = 0; p <= last; ++p) {
      // Compares the folded first byte cheaply and checks needle bytes 1 to m only when it
      // matches.
      if (detail::fold_byte(h[p]) == first && detail::equal_folded(h + p, nd, 1, m)) out.push_back(p);
    }
  } else {
    for (std::size_t p = 0; p <= last; ++p) {
      // With a one-byte needle memcmp compares zero bytes, so the first-byte test alone decides.
      if (h[p] == nd[0] && std::memcmp(h + p + 1, nd + 1, m - 1) == 0) out.push_back(p);
    }
  }
  return out;
}

std::vector<std::uint64_t> AvxScanner::find_all(std::span<const std::uint8_t> haystack,
                                                std::span<const std::uint8_t> needle,
                                                bool case_insensitive) const {
  return run_kernel(&detail::find_all_avx, haystack, needle, case_insensitive);
}

std::vector<std::uint64_t> Avx2Scanner::find_all(std::span<const std::uint8_t> haystack,
                                                 std::span<const std::uint8_t> needle,
                                                 bool case_insensitive) const {
  return run_kernel(&detail::find_all_avx2, haystack, needle, case_insensitive);
}

std::vector<std::uint64_t> Avx512Scanner::find_all(std::span<const std::uint8_t> haystack,
                                                   std::span<const std::uint8_t> needle,
                                                   bool case_insensitive) const {
  return run_kernel(&detail::find_all_avx512, haystack, needle, case_insensitive);
}

std::shared_ptr<const SubstringScanner> select_scanner() {
  const platform::CpuFeatures& cpu = platform::cpu_features();
  if (cpu.avx512f) return std::make_shared<const Avx512Scanner>();
  if (cpu.avx2) return std::make_shared<const Avx2Scanner>();
  if (cpu.avx) return std::make_shared<const AvxScanner>();
  return std::make_shared<const ScalarScanner>();
}

}  // namespace lumora::analytics::lumscan
