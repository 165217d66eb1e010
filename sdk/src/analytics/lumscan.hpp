// Substring scanner: every (overlapping) occurrence of a needle in a haystack, optionally folding
// ASCII letters ('A'-'Z' match 'a'-'z'; no other byte is folded). Four implementations give the
// same ascending list of start positions; the scalar one is the reference. An empty needle or one
// longer than the haystack gives an empty list. The haystack is read in place and never past its
// end. Scanners hold no state and may be used from any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumora::analytics::lumscan {

class SubstringScanner {
 public:
  virtual ~SubstringScanner() = default;
  virtual const char* name() const = 0;
  virtual std::vector<std::uint64_t> find_all(std::span<const std::uint8_t> haystack,
                                              std::span<const std::uint8_t> needle,
                                              bool case_insensitive) const = 0;
};

// AVX-512F, else AVX2, else AVX, else scalar (features as platform::cpu_features() reports them,
// so LUMORA_FORCE_KERNEL lowers the choice); a new shared object on every call.
std::shared_ptr<const SubstringScanner> select_scanner();

// The implementations, for tests, benchmarks and tools that pick one themselves. A vector
// scanner may only be used when platform::cpu_features_detected() reports its instruction set.
class ScalarScanner final : public SubstringScanner {
 public:
  const char* name() const override { return "scalar"; }
  std::vector<std::uint64_t> find_all(std::span<const std::uint8_t> haystack,
                                      std::span<const std::uint8_t> needle,
                                      bool case_insensitive) const override;
};

// 16-byte blocks.
class AvxScanner final : public SubstringScanner {
 public:
  const char* name() const override { return "avx"; }
  std::vector<std::uint64_t> find_all(std::span<const std::uint8_t> haystack,
                                      std::span<const std::uint8_t> needle,
                                      bool case_insensitive) const override;
};

// 32-byte blocks.
class Avx2Scanner final : public SubstringScanner {
 public:
  const char* name() const override { return "avx2"; }
  std::vector<std::uint64_t> find_all(std::span<const std::uint8_t> haystack,
                                      std::span<const std::uint8_t> needle,
                                      bool case_insensitive) const override;
};

// 64-byte blocks, AVX-512F instructions only (no AVX-512BW), so it runs on every processor
// that reports AVX-512F.
class Avx512Scanner final : public SubstringScanner {
 public:
  const char* name() const override { return "avx512"; }
  std::vector<std::uint64_t> find_all(std::span<const std::uint8_t> haystack,
                                      std::span<const std::uint8_t> needle,
                                      bool case_insensitive) const override;
};

}  // namespace lumora::analytics::lumscan
