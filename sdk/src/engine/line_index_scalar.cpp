// Portable newline finder, the reference the vector finders are checked against.
#include <cstring>

#include "engine/line_index_kernels.hpp"

namespace lumora::engine::ingest::detail {

std::size_t find_newlines_scalar(const std::uint8_t* bytes, std::size_t len, std::uint64_t base,
                                 std::uint64_t* out) {
  std::size_t count = 0;
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + len;
  while (p < end) {
    const auto* nl = static_cast<const std::uint8_t*>(std::memchr(p, '\n', std::size_t(end - p)));
    if (nl == nullptr) break;
    out[count++] = base + std::uint64_t(nl - bytes) + 1;
    p = nl + 1;
  }
  return count;
}

}  // namespace lumora::engine::ingest::detail
