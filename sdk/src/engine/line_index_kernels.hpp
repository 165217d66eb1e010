// Internal to the line index: the newline finders, one per instruction set, and the one place that
// picks among them.
//
// Each finder takes `len` bytes at `bytes` and writes `base + i + 1` for every i with
// bytes[i] == '\n' to `out`, ascending, and returns how many it wrote. `out` must have room for
// len + kNewlineSlack values: a vector finder may store a few values past the count, which the
// caller ignores. Finders never read outside [bytes, bytes + len). They are pure and thread-safe.
//
// Kernel files are compiled with vector flags, so they see only raw pointers and this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora::engine::ingest::detail {

inline constexpr std::size_t kNewlineSlack = 8;

using NewlineFinder = std::size_t (*)(const std::uint8_t* bytes, std::size_t len, std::uint64_t base,
                                      std::uint64_t* out);

struct NewlineKernel {
  const char* name;  // "scalar" or "avx2"
  NewlineFinder find;
};

// The reference: a memchr walk.
std::size_t find_newlines_scalar(const std::uint8_t* bytes, std::size_t len, std::uint64_t base,
                                 std::uint64_t* out);
// Call only when platform::cpu_features_detected().avx2 holds.
std::size_t find_newlines_avx2(const std::uint8_t* bytes, std::size_t len, std::uint64_t base,
                               std::uint64_t* out);

// The widest finder that platform::cpu_features() allows (so LUMORA_FORCE_KERNEL can lower it),
// picked on first use and kept for the process.
const NewlineKernel& newline_kernel();

}  // namespace lumora::engine::ingest::detail
