// Substring scanner: every (overlapping) occurrence of a needle in a haystack, optionally folding
// ASCII letters. Four implementations give the same list; the scalar one is the reference.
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

// AVX-512F, else AVX2, else AVX, else scalar; a new shared object on every call.
std::shared_ptr<const SubstringScanner> select_scanner();

}  // namespace lumora::analytics::lumscan
