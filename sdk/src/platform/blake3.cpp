// Portable BLAKE3 and the incremental tree hasher. The vector kernels live in blake3_avx2.cpp and
// blake3_avx512.cpp; this file only picks one and feeds it whole chunks.
#include "platform/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/cpu.hpp"

namespace lumora::platform {

namespace blake3_detail {
namespace {

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = std::uint8_t(w);
  p[1] = std::uint8_t(w >> 8);
  p[2] = std::uint8_t(w >> 16);
  p[3] = std::uint8_t(w >> 24);
}

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
  v[a] = v[a] + v[b] + x;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + y;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

void portable_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end,
                        std::uint8_t* out) {
  for (std::size_t i = 0; i < num_inputs; ++i) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    const std::uint64_t ctr = increment_counter ? counter + i : counter;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t f = flags;
      if (b == 0) f |= flags_start;
      if (b + 1 == blocks) f |= flags_end;
      compress(cv, inputs[i] + b * kBlockLen, kBlockLen, ctr, f, cv);
    }
    for (int w = 0; w < 8; ++w) store32(out + 32 * i + 4 * w, cv[w]);
  }
}

}  // namespace

void compress(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
              std::uint64_t counter, std::uint8_t flags, std::uint32_t out[8]) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  std::uint32_t v[16] = {cv[0],
                         cv[1],
                         cv[2],
                         cv[3],
                         cv[4],
                         cv[5],
                         cv[6],
                         cv[7],
                         kIv[0],
                         kIv[1],
                         kIv[2],
                         kIv[3],
                         std::uint32_t(counter),
                         std::uint32_t(counter >> 32),
                         block_len,
                         flags};
  for (const auto& s : kSchedule) {
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
}

const Kernel& portable_kernel() {
  static const Kernel k{"portable", 1, portable_hash_many};
  return k;
}

const Kernel& selected_kernel() {
  static const Kernel* const k = [] {
    const CpuFeatures& f = cpu_features();
    if (f.avx512f && f.avx2) return &avx512_kernel();
    if (f.avx2) return &avx2_kernel();
    return &portable_kernel();
  }();
  return *k;
}

}  // namespace blake3_detail

using namespace blake3_detail;

namespace {

// Largest aligned run of whole chunks hashed in one go; its parents are hashed side by side too.
constexpr std::size_t kMaxSubtreeChunks = 256;

// What one compression would produce; kept unevaluated so that the root flag can still be added.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint32_t out[8]) const { compress(cv, block, block_len, counter, flags, out); }
};

Output parent_output(const std::uint32_t left[8], const std::uint32_t right[8]) {
  Output o;
  std::memcpy(o.cv, kIv, sizeof o.cv);
  for (int i = 0; i < 8; ++i) {
    std::memcpy(o.block + 4 * i, &left[i], 4);
    std::memcpy(o.block + 32 + 4 * i, &right[i], 4);
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (std::size_t i = 0; i < kBlockLen; i += 4) std::reverse(o.block + i, o.block + i + 4);
  }
  o.block_len = kBlockLen;
  o.counter = 0;
  o.flags = kParent;
  return o;
}

void load_cv(const std::uint8_t* p, std::uint32_t cv[8]) {
  for (int w = 0; w < 8; ++w)
    cv[w] = std::uint32_t(p[4 * w]) | std::uint32_t(p[4 * w + 1]) << 8 | std::uint32_t(p[4 * w + 2]) << 16 |
            std::uint32_t(p[4 * w + 3]) << 24;
}

}  // namespace

void Blake3::ChunkState::reset(std::uint64_t chunk_counter) {
  std::memcpy(cv, kIv, sizeof cv);
  counter = chunk_counter;
  buf_len = 0;
  blocks_compressed = 0;
}

Blake3::Blake3() : Blake3(selected_kernel()) {}

Blake3::Blake3(const Kernel& kernel) : kernel_(&kernel) { chunk_.reset(0); }

void Blake3::hash_subtree(const std::uint8_t* input, std::size_t chunks, std::uint32_t out[8]) const {
  const std::uint8_t* ptrs[kMaxSubtreeChunks] = {};
  alignas(64) std::uint8_t a[kMaxSubtreeChunks * 32];
  alignas(64) std::uint8_t b[kMaxSubtreeChunks * 32];
  for (std::size_t i = 0; i < chunks; ++i) ptrs[i] = input + i * kChunkLen;
  kernel_->hash_many(ptrs, chunks, kChunkLen / kBlockLen, kIv, chunk_.counter, true, 0, kChunkStart,
                     kChunkEnd, a);
  std::uint8_t* cur = a;
  std::uint8_t* next = b;
  for (std::size_t n = chunks; n > 1; n /= 2) {
    for (std::size_t i = 0; i < n / 2; ++i) ptrs[i] = cur + 64 * i;
    kernel_->hash_many(ptrs, n / 2, 1, kIv, 0, false, kParent, 0, 0, next);
    std::swap(cur, next);
  }
  load_cv(cur, out);
}

// Eager merging is safe because callers push only while more input follows, so no merged node
// can be the root.
void Blake3::push_cv(const std::uint32_t cv[8], unsigned level, std::uint64_t total_chunks) {
  std::uint32_t node[8];
  std::memcpy(node, cv, sizeof node);
  for (std::uint64_t t = total_chunks >> level; (t & 1) == 0; t >>= 1) {
    --stack_len_;
    parent_output(stack_[stack_len_], node).chaining_value(node);
  }
  std::memcpy(stack_[stack_len_++], node, sizeof node);
}

void Blake3::update(std::span<const std::uint8_t> input) {
  const std::uint8_t* p = input.data();
  std::size_t len = input.size();
  while (len > 0) {
    if (chunk_.len() == kChunkLen) {
      // More input follows, so the full chunk is not the root.
      Output o{{}, {}, kBlockLen, chunk_.counter, std::uint8_t(kChunkEnd)};
      std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
      std::memcpy(o.block, chunk_.buf, kBlockLen);
      std::uint32_t cv[8];
      o.chaining_value(cv);
      push_cv(cv, 0, chunk_.counter + 1);
      chunk_.reset(chunk_.counter + 1);
    }
    if (chunk_.len() == 0 && len > kChunkLen) {
      // Whole chunks with at least one byte after them: an aligned power-of-two run of them.
      std::size_t k = std::bit_floor(std::min((len - 1) / kChunkLen, kMaxSubtreeChunks));
      while (chunk_.counter % k != 0) k /= 2;
      std::uint32_t cv[8];
      hash_subtree(p, k, cv);
      push_cv(cv, unsigned(std::countr_zero(k)), chunk_.counter + k);
      chunk_.reset(chunk_.counter + k);
      p += k * kChunkLen;
      len -= k * kChunkLen;
      continue;
    }
    std::size_t take = std::min(kChunkLen - chunk_.len(), len);
    len -= take;
    while (take > 0) {
      if (chunk_.buf_len == kBlockLen) {
        compress(chunk_.cv, chunk_.buf, kBlockLen, chunk_.counter,
                 chunk_.blocks_compressed == 0 ? kChunkStart : 0, chunk_.cv);
        ++chunk_.blocks_compressed;
        chunk_.buf_len = 0;
      }
      if (chunk_.buf_len == 0 && take > kBlockLen) {
        // Not the chunk's last block: more of this chunk follows.
        compress(chunk_.cv, p, kBlockLen, chunk_.counter, chunk_.blocks_compressed == 0 ? kChunkStart : 0,
                 chunk_.cv);
        ++chunk_.blocks_compressed;
        p += kBlockLen;
        take -= kBlockLen;
        continue;
      }
      const std::size_t n = std::min(kBlockLen - chunk_.buf_len, take);
      std::memcpy(chunk_.buf + chunk_.buf_len, p, n);
      chunk_.buf_len = std::uint8_t(chunk_.buf_len + n);
      p += n;
      take -= n;
    }
  }
}

Blake3::Digest Blake3::finalize() const {
  Output o;
  std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
  std::memset(o.block, 0, kBlockLen);
  std::memcpy(o.block, chunk_.buf, chunk_.buf_len);
  o.block_len = chunk_.buf_len;
  o.counter = chunk_.counter;
  o.flags = std::uint8_t((chunk_.blocks_compressed == 0 ? kChunkStart : 0) | kChunkEnd);
  for (std::size_t i = stack_len_; i > 0; --i) {
    std::uint32_t right[8];
    o.chaining_value(right);
    o = parent_output(stack_[i - 1], right);
  }
  std::uint32_t words[8];
  compress(o.cv, o.block, o.block_len, 0, std::uint8_t(o.flags | kRoot), words);
  Digest d;
  for (int w = 0; w < 8; ++w) {
    d[4 * w] = std::uint8_t(words[w]);
    d[4 * w + 1] = std::uint8_t(words[w] >> 8);
    d[4 * w + 2] = std::uint8_t(words[w] >> 16);
    d[4 * w + 3] = std::uint8_t(words[w] >> 24);
  }
  return d;
}

Blake3::Digest blake3(std::span<const std::uint8_t> input) {
  Blake3 h;
  h.update(input);
  return h.finalize();
}

}  // namespace lumora::platform
