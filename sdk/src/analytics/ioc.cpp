// The extractor's portable side: the table (hash, counting), the implementations' entry points,
// the choice between them and the address text.
#include "analytics/ioc.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <random>

#include "analytics/ioc_examine.hpp"
#include "platform/cpu.hpp"

namespace lumora::analytics::ioc {

const std::array<std::uint8_t, 256> BINARY_BYTE_TABLE = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (detail::kBytes.cls[c] & detail::kBinary) != 0 ? 1 : 0;
  return t;
}();

namespace {

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) {
  const u128 r = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

// One random draw per process; each hasher then takes the next value of a counter through
// splitmix64, so maps made at once on many threads still get distinct, unpredictable keys.
std::uint64_t next_seed() {
  static const std::uint64_t base = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }();
  static std::atomic<std::uint64_t> counter{0};
  return splitmix64(base + counter.fetch_add(1, std::memory_order_relaxed));
}

IpTable make_table(std::size_t length) {
  IpTable table;
  table.reserve(length / 256 + 1);
  return table;
}

}  // namespace

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;
constexpr std::align_val_t kLineAlignment{64};
std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// The last few released blocks, kept for the next table of the same size: the analysis makes one
// table per chunk, all of one size, and a kept block needs neither new page faults nor zeroing.
// Kept blocks are marked MADV_FREE, so the kernel may still take their pages under memory pressure.
class SpareBlocks {
 public:
  void* take(std::size_t size) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (blocks_[i].size == size) {
        void* block = blocks_[i].addr;
        blocks_[i] = blocks_[--count_];
        return block;
      }
    }
    return nullptr;
  }
  bool keep(void* addr, std::size_t size) {
    std::lock_guard lock(mutex_);
    if (count_ == kMax) return false;
    ::madvise(addr, size, MADV_FREE);
    blocks_[count_++] = {addr, size};
    return true;
  }

 private:
  static constexpr std::size_t kMax = 2;
  struct Block {
    void* addr;
    std::size_t size;
  };
  std::mutex mutex_;
  Block blocks_[kMax] = {};
  std::size_t count_ = 0;
};

SpareBlocks& spare_blocks() {
  static SpareBlocks* spares = new SpareBlocks;  // never destroyed: tables may die after exit starts
  return *spares;
}
}  // namespace

void* allocate_table_block(std::size_t bytes) {
  if (bytes < kMappedFrom) return ::operator new(bytes, kLineAlignment);
  if (void* kept = spare_blocks().take(mapped_size(bytes))) return kept;
  // Over-map by one huge page so the block can start on a huge-page boundary.
  const std::size_t size = mapped_size(bytes);
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto addr = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (addr + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > addr) ::munmap(raw, aligned - addr);
  const std::size_t tail = addr + size + kHugePage - (aligned + size);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  // Only advice: without transparent huge pages the block simply stays on small pages.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_table_block(void* block, std::size_t bytes) noexcept {
  if (bytes < kMappedFrom) {
    ::operator delete(block, kLineAlignment);
    return;
  }
  if (!spare_blocks().keep(block, mapped_size(bytes))) ::munmap(block, mapped_size(bytes));
}

IpKeyHash::IpKeyHash() : seed(next_seed()) {}

std::size_t IpKeyHash::operator()(const IpKey& key) const {
  // Two multiply-folds: the first mixes both halves and the variant under the seed, the second
  // spreads the result over all 64 bits (the map uses the high and the low bits).
  const std::uint64_t variant = key.is_v6 ? 0xA0761D6478BD642Full : 0;
  const std::uint64_t h =
      fold_multiply(key.hi ^ variant ^ seed, key.lo ^ 0xE7037ED1A0B428DBull ^ (seed >> 17 | seed << 47));
  return fold_multiply(h ^ 0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull ^ seed);
}

namespace detail {
void add_counts(IpTable& table, const PendingCounts* items, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const PendingCounts& item = items[i];
    table[IpKey{item.hi, item.lo, item.is_v6}] += IpCounts{item.hits, item.noise_hits};
  }
}
}  // namespace detail

namespace {
// An input held whole in memory is one window: no margins, no edges but the input's own.
StreamShape whole_input(std::size_t length) { return StreamShape{length, 0, 0}; }
}  // namespace

IpTable ScalarIpExtractor::extract(const std::uint8_t* data, std::size_t length, IpMode mode) const {
  IpTable table = make_table(length);
  MemoryBytes bytes(data, length);
  PassState state;
  detail::extract_ips_scalar(bytes, mode, whole_input(length), 0, length, state, table);
  return table;
}

void ScalarIpExtractor::extract_range(IpTable& table, ByteSource& source, IpMode mode,
                                      const StreamShape& shape, std::size_t from, std::size_t to,
                                      PassState& state) const {
  detail::extract_ips_scalar(source, mode, shape, from, to, state, table);
}

IpTable Avx2IpExtractor::extract(const std::uint8_t* data, std::size_t length, IpMode mode) const {
  IpTable table = make_table(length);
  MemoryBytes bytes(data, length);
  PassState state;
  detail::extract_ips_avx2(bytes, mode, whole_input(length), 0, length, state, table);
  return table;
}

void Avx2IpExtractor::extract_range(IpTable& table, ByteSource& source, IpMode mode, const StreamShape& shape,
                                    std::size_t from, std::size_t to, PassState& state) const {
  detail::extract_ips_avx2(source, mode, shape, from, to, state, table);
}

std::size_t fresh_start(ByteSource& source, const StreamShape& shape, std::size_t from, std::size_t to) {
  if (from == 0) return 0;
  // In text such a byte is a few bytes on: look a little first, then in ever longer windows.
  const std::size_t widest = std::max<std::size_t>(shape.window_bytes(), 1);
  std::size_t step = std::min<std::size_t>(widest, 64);
  for (std::size_t b = from - 1; b + 1 < to; step = std::min(2 * step, widest)) {
    const std::size_t n = std::min(step, to - 1 - b);
    const std::uint8_t* bytes = source.window(b, n);
    for (std::size_t i = 0; i < n; ++i) {
      if ((detail::kBytes.cls[bytes[i]] & (detail::kHex | detail::kColon)) == 0 && bytes[i] != '.')
        return b + i + 1;
    }
    b += n;
  }
  return to;
}

std::shared_ptr<const IpExtractor> select_ip_extractor() {
  if (platform::cpu_features().avx2) return std::make_shared<Avx2IpExtractor>();
  return std::make_shared<ScalarIpExtractor>();
}

std::string ip_key_text(const IpKey& key) {
  char buf[48];
  if (!key.is_v6) {
    const std::uint32_t v = key.v4_value();
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return buf;
  }
  std::uint16_t g[8];
  for (int i = 0; i < 4; ++i) {
    g[i] = static_cast<std::uint16_t>(key.hi >> (48 - 16 * i));
    g[4 + i] = static_cast<std::uint16_t>(key.lo >> (48 - 16 * i));
  }
  if (key.hi == 0 && (key.lo >> 32) == 0xFFFF) {
    const std::uint32_t v = static_cast<std::uint32_t>(key.lo);
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF,
                  v & 0xFF);
    return buf;
  }
  // The longest run of two or more zero groups becomes "::"; the first wins a tie.
  int best_at = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best_at = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  out.reserve(40);
  for (int i = 0; i < 8; ++i) {
    if (i == best_at) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

}  // namespace lumora::analytics::ioc
