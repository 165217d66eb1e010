// The baseline every benchmark here measures against: each byte read once, folded into a value so
// the compiler cannot drop the loads. Eight independent accumulators keep the loop bound by memory,
// not by the dependency between additions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint64_t memory_read(const std::uint8_t* data, std::size_t length) {
  std::uint64_t acc[8] = {};
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    for (int k = 0; k < 8; ++k) {
      std::uint64_t w;
      std::memcpy(&w, data + i + 8 * k, 8);
      acc[k] ^= w;
    }
  }
  for (; i < length; ++i) acc[0] += data[i];
  return acc[0] ^ acc[1] ^ acc[2] ^ acc[3] ^ acc[4] ^ acc[5] ^ acc[6] ^ acc[7];
}
