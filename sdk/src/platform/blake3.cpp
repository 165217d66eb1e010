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

// Called only with n of 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Little-endian whatever the host order, so digests match across platforms.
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

// One input at a time, each chaining value starting from key; this is also the tail handler the
// vector kernels fall back to.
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
      // cv is both input and output: compress copies it into its state before writing out, so the
      // aliasing is harmless.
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
  // Sixteen-word state: chaining value, four IV words, the 64-bit counter split low then high,
  // block length and flags.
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
  // Each of the seven rounds mixes the four columns, then the four diagonals, with that round's
  // message word order.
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
  // Initialised once per process; the static's initialisation is thread-safe under C++ rules.
  static const Kernel* const k = [] {
    const CpuFeatures& f = cpu_features();
    // Both flags are required because the AVX-512 kernel hands its remainder to the AVX2 kernel.
    if (f.avx512f && f.avx2) return &avx512_kernel();
    if (f.avx2) return &avx2_kernel();
    return &portable_kernel();
  }();
  return *k;
}

}  // namespace blake3_detail

using namespace blake3_detail;

namespace {

// Whole chunks hashed per batch: a multiple of every kernel's width.
constexpr std::size_t kMaxBatchChunks = 256;

// What one compression would produce; kept unevaluated so that the root flag can still be added.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint32_t out[8]) const { compress(cv, block, block_len, counter, flags, out); }
};

// The parent block is the left chaining value's 32 bytes followed by the right's, keyed by the IV.
Output parent_output(const std::uint32_t left[8], const std::uint32_t right[8]) {
  Output o;
  std::memcpy(o.cv, kIv, sizeof o.cv);
  for (int i = 0; i < 8; ++i) {
    std::memcpy(o.block + 4 * i, &left[i], 4);
    std::memcpy(o.block + 32 + 4 * i, &right[i], 4);
  }
  // memcpy copies native byte order; on big-endian hosts each word is reversed so the block holds
  // little-endian words as load32 expects.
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

Blake3::Blake3() : Blake3(selected_kernel()) {}

Blake3::Blake3(const Kernel& kernel) : kernel_(&kernel) {}

// Hashes whole chunks (not the input's last) side by side, then folds their chaining values into
// aligned power-of-two subtrees, whose parents are also hashed side by side, level by level.
void Blake3::hash_chunks(const std::uint8_t* const* chunks, std::size_t count) {
  // cvs and tmp ping-pong between tree levels; parents needs half a batch because each level at
  // most halves the node count.
  alignas(64) std::uint8_t cvs[kMaxBatchChunks * 32];
  alignas(64) std::uint8_t tmp[kMaxBatchChunks * 32];
  const std::uint8_t* parents[kMaxBatchChunks / 2] = {};
  // Every chunk is 16 full blocks, numbered counter_, counter_ + 1, and so on.
  kernel_->hash_many(chunks, count, kChunkLen / kBlockLen, kIv, counter_, true, 0, kChunkStart, kChunkEnd,
                     cvs);
  for (std::size_t i = 0; i < count;) {
    // k is the largest power of two that fits and that counter_ is a multiple of, so the subtree
    // is aligned; with counter_ = 6 and 8 chunks left, k goes 8, 4, 2, and chunks 6 and 7 form one
    // subtree.
    std::size_t k = std::bit_floor(count - i);
    while ((counter_ & (k - 1)) != 0) k /= 2;
    std::uint8_t* src = cvs + 32 * i;
    std::uint8_t* dst = tmp;
    // Each pass hashes adjacent chaining-value pairs (64 bytes, one block) into parents and halves
    // n until one root of k chunks remains.
    for (std::size_t n = k; n > 1; n /= 2) {
      for (std::size_t j = 0; j < n / 2; ++j) parents[j] = src + 64 * j;
      kernel_->hash_many(parents, n / 2, 1, kIv, 0, false, kParent, 0, 0, dst);
      std::swap(src, dst);
    }
    std::uint32_t cv[8];
    load_cv(src, cv);
    // The subtree sits at level log2 k; total_chunks is the count once it is included, which
    // drives the merging.
    push_cv(cv, unsigned(std::countr_zero(k)), counter_ + k);
    counter_ += k;
    i += k;
  }
}

// Eager merging is safe because callers push only while more input follows, so no merged node
// can be the root.
void Blake3::push_cv(const std::uint32_t cv[8], unsigned level, std::uint64_t total_chunks) {
  std::uint32_t node[8];
  std::memcpy(node, cv, sizeof node);
  // Each trailing zero of total_chunks >> level is a completed subtree to merge with the stack
  // top: pushing chunk 3 at level 0 with total 4 merges twice, leaving one node for chunks 0..3.
  for (std::uint64_t t = total_chunks >> level; (t & 1) == 0; t >>= 1) {
    --stack_len_;
    parent_output(stack_[stack_len_], node).chaining_value(node);
  }
  std::memcpy(stack_[stack_len_++], node, sizeof node);
}

void Blake3::update(std::span<const std::uint8_t> input) {
  const std::uint8_t* p = input.data();
  std::size_t len = input.size();
  if (len == 0) return;
  // A partly filled buffer is topped up first so chunk boundaries stay at multiples of 1 KiB of
  // total input.
  if (buf_len_ > 0 && buf_len_ < kChunkLen) {
    const std::size_t take = std::min(kChunkLen - buf_len_, len);
    std::memcpy(buf_ + buf_len_, p, take);
    buf_len_ += take;
    p += take;
    len -= take;
    if (len == 0) return;
  }
  // More input follows, so a full buffered chunk is not the last one; neither is any whole chunk
  // with at least one byte after it.
  const std::uint8_t* chunks[kMaxBatchChunks];
  std::size_t count = 0;
  if (buf_len_ == kChunkLen) chunks[count++] = buf_;
  for (;;) {
    // len > kChunkLen keeps the last chunk back; with 2048 bytes one chunk is hashed and 1024 are
    // buffered, since any chunk may be the final one.
    while (count < kMaxBatchChunks && len > kChunkLen) {
      chunks[count++] = p;
      p += kChunkLen;
      len -= kChunkLen;
    }
    if (count > 0) hash_chunks(chunks, count);
    count = 0;
    if (len <= kChunkLen) break;
  }
  // Any chunk taken from buf_ was hashed above, so overwriting it here is fine.
  std::memcpy(buf_, p, len);
  buf_len_ = len;
}

Blake3::Digest Blake3::finalize() const {
  // The buffered chunk is the last one: all its blocks but the last compressed here.
  Output o;
  std::memcpy(o.cv, kIv, sizeof o.cv);
  // An empty buffer still makes one zero-length block; 100 bytes give 2 blocks with last = 36,
  // 1024 bytes give 16 with last = 64.
  const std::size_t blocks = buf_len_ == 0 ? 1 : (buf_len_ + kBlockLen - 1) / kBlockLen;
  for (std::size_t b = 0; b + 1 < blocks; ++b)
    compress(o.cv, buf_ + b * kBlockLen, kBlockLen, counter_, b == 0 ? kChunkStart : 0, o.cv);
  const std::size_t last = buf_len_ - (blocks - 1) * kBlockLen;
  // The final block is zero-padded; its true length goes into block_len.
  std::memset(o.block, 0, kBlockLen);
  if (last > 0) std::memcpy(o.block, buf_ + (blocks - 1) * kBlockLen, last);
  o.block_len = std::uint8_t(last);
  o.counter = counter_;
  o.flags = std::uint8_t((blocks == 1 ? kChunkStart : 0) | kChunkEnd);
  // Folds from the newest stack entry down, each stacked value being the left sibling of the
  // subtree to its right.
  for (std::size_t i = stack_len_; i > 0; --i) {
    std::uint32_t right[8];
    o.chaining_value(right);
    o = parent_output(stack_[i - 1], right);
  }
  std::uint32_t words[8];
  // Counter 0 is right in both cases: a parent's counter is 0, and an empty stack means no chunk
  // was hashed, so counter_ is 0.
  compress(o.cv, o.block, o.block_len, 0, std::uint8_t(o.flags | kRoot), words);
  Digest d;
  // Words are written little-endian, as BLAKE3 defines the digest bytes.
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
