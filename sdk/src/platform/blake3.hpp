// BLAKE3, plain unkeyed mode with a 32-byte digest: an incremental hasher (new, update, finalize)
// and a one-shot helper. Whole 1 KiB chunks are hashed several at a time by the widest kernel the
// processor offers (AVX-512F: 16 lanes, AVX2: 8 lanes, else the portable code), chosen once per
// process through platform::cpu_features(); every kernel gives the same digests.
// Nothing here fails or throws. A hasher is a plain value: one thread at a time per hasher; any
// number of hashers may run at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora::platform {

namespace blake3_detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::uint8_t kChunkStart = 1;
inline constexpr std::uint8_t kChunkEnd = 2;
inline constexpr std::uint8_t kParent = 4;
inline constexpr std::uint8_t kRoot = 8;

inline constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                         0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

// Message word order of each of the seven rounds: round r+1 applies the fixed permutation to
// round r's order.
inline constexpr std::array<std::array<std::uint8_t, 16>, 7> kSchedule = [] {
  constexpr std::uint8_t perm[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  std::array<std::array<std::uint8_t, 16>, 7> s{};
  for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
  for (std::size_t r = 1; r < 7; ++r)
    for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][perm[i]];
  return s;
}();

// Hashes `num_inputs` inputs of `blocks` 64-byte blocks each, input i with counter
// `counter + i` when `increment_counter` (else `counter`), and writes each input's 32-byte
// chaining value to out + 32 i. Block b gets `flags`, plus `flags_start` when b == 0 and
// `flags_end` when b == blocks - 1. Chunks: blocks 16, increment, flags_start/end = chunk
// start/end. Parents: blocks 1, no increment, flags = parent.
using HashManyFn = void (*)(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                            const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                            std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                            std::uint8_t* out);

struct Kernel {
  const char* name;    // "portable", "avx2", "avx512"
  std::size_t degree;  // inputs hashed side by side
  HashManyFn hash_many;
};

// One compression; the first 8 output words, the new chaining value.
void compress(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
              std::uint64_t counter, std::uint8_t flags, std::uint32_t out[8]);

const Kernel& portable_kernel();
// The vector kernels exist in every build; call them only when the processor has the feature.
const Kernel& avx2_kernel();
const Kernel& avx512_kernel();
// The widest kernel that platform::cpu_features() allows, picked on first use.
const Kernel& selected_kernel();

}  // namespace blake3_detail

class Blake3 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Blake3();  // uses blake3_detail::selected_kernel()
  explicit Blake3(const blake3_detail::Kernel& kernel);

  void update(std::span<const std::uint8_t> input);
  void update(const void* data, std::size_t len) {
    update(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len));
  }
  // The digest of everything given so far; the hasher may go on taking input.
  Digest finalize() const;

 private:
  void hash_chunks(const std::uint8_t* const* chunks, std::size_t count);
  void push_cv(const std::uint32_t cv[8], unsigned level, std::uint64_t total_chunks);

  const blake3_detail::Kernel* kernel_;
  // The last chunk seen, raw: it may turn out to be the final one, which is hashed differently.
  std::uint8_t buf_[blake3_detail::kChunkLen];
  std::size_t buf_len_ = 0;
  std::uint64_t counter_ = 0;   // chunks already hashed; the index of the chunk in buf_
  std::uint32_t stack_[54][8];  // one per tree level: 2^54 chunks exceed any 64-bit length
  std::size_t stack_len_ = 0;
};

// One-shot digest.
Blake3::Digest blake3(std::span<const std::uint8_t> input);

}  // namespace lumora::platform
