// IP extractor: one run of bytes becomes a table of the IPv4/IPv6 addresses written in it, with
// hits and noise hits per distinct address.
//
// - Input: a start address and a length (any byte values, no terminator, length 0 allowed) and an
//   IpMode. Only those bytes are read, never one before or after them.
// - Output: a new table owned by the caller, pre-sized for length / 256 + 1 entries; its hashing is
//   seeded per map, so its iteration order differs from run to run.
// - Errors: none; every byte sequence is valid input and malformed candidates are passed over.
// - Threads: the implementations are stateless; one object may serve any number of threads at once.
// - Memory: besides the table, a call holds a counter cache sized by what it scans (up to 1.6 MiB) on
//   the heap until it returns; the rest of its working state is on the calling thread's stack.
// - Every implementation gives the scalar one's table for every input and mode.
//
// An input can also be handed over in windows (`extract_into` with a `ByteSource`): a caller that
// reads a file then needs only a small buffer that stays in the processor's caches. The table is
// the one `extract` gives for the same bytes; windows change where bytes come from, not what is
// found. And one pass over an input can be split into stretches run apart (`extract_range` with a
// `PassState`): the stretches' tables add up to the whole pass's table when each stretch begins
// in the state the stretch before it ended in, or afresh where `fresh_start` says that is the same.
#pragma once

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace lumora::analytics::ioc {

// 0 = IPv4 only, 1 = IPv6 only, any other value = both.
using IpMode = std::uint8_t;
inline constexpr IpMode kModeV4 = 0;
inline constexpr IpMode kModeV6 = 1;
inline constexpr IpMode kModeBoth = 2;

__extension__ typedef unsigned __int128 u128;

// An address as a number, first octet or group in the most significant bits.
struct IpKey {
  std::uint64_t hi = 0;  // V6: groups 1-4; V4: 0
  std::uint64_t lo = 0;  // V6: groups 5-8; V4: the 32-bit value
  bool is_v6 = false;

  static IpKey v4(std::uint32_t value) { return {0, value, false}; }
  static IpKey v6(u128 value) {
    return {static_cast<std::uint64_t>(value >> 64), static_cast<std::uint64_t>(value), true};
  }
  std::uint32_t v4_value() const { return static_cast<std::uint32_t>(lo); }
  u128 v6_value() const { return (static_cast<u128>(hi) << 64) | lo; }
  bool operator==(const IpKey&) const = default;
};

struct IpCounts {
  std::uint64_t hits = 0;
  std::uint64_t noise_hits = 0;
  IpCounts& operator+=(const IpCounts& other) {
    hits += other.hits;
    noise_hits += other.noise_hits;
    return *this;
  }
  bool operator==(const IpCounts&) const = default;
};

// Hashing keyed per map: every default-constructed hasher draws a fresh seed.
struct IpKeyHash {
  using is_avalanching = void;
  IpKeyHash();
  std::size_t operator()(const IpKey& key) const;
  std::uint64_t seed;
};

// Big tables (a 64 MiB chunk pre-sizes one to tens of MiB) are hit at random places for every
// address found; on 4 KiB pages nearly every hit then misses the TLB. Blocks of 1 MiB and more are
// therefore mapped apart and offered to the kernel for transparent huge pages; smaller ones come
// from the ordinary heap. Every block starts on a 64-byte cache line. The last two big blocks
// released are kept (pages marked MADV_FREE, so the kernel may still reclaim them) for the next
// table of the same size, sparing its page faults. Safe from any thread. Allocation failure throws
// std::bad_alloc like the standard allocator.
void* allocate_table_block(std::size_t bytes);
void free_table_block(void* block, std::size_t bytes) noexcept;

template <class T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  template <class U>
  TableAllocator(const TableAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_table_block(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_table_block(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TableAllocator<U>&) const noexcept {
    return true;
  }
};

using IpTable = boost::unordered_flat_map<IpKey, IpCounts, IpKeyHash, std::equal_to<IpKey>,
                                          TableAllocator<std::pair<const IpKey, IpCounts>>>;

// 1 for bytes that count as binary in the noise test, 0 for TAB, LF, CR and printable ASCII.
extern const std::array<std::uint8_t, 256> BINARY_BYTE_TABLE;

// Where a streamed extraction takes the bytes of its input from. Errors are the source's own to
// handle: whatever bytes it hands out are the input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The input's length.
  virtual std::size_t size() const = 0;
  // The input's bytes [offset, offset + n), inside the input; valid until the next call of window().
  virtual const std::uint8_t* window(std::size_t offset, std::size_t n) = 0;
  // The whole input, for the rare candidate that reaches past a window's margins. Calling it
  // leaves the last window valid.
  virtual const std::uint8_t* whole() = 0;
};

// The input held in memory: windows and the whole input are views of it.
class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
  std::size_t size() const override { return length_; }
  const std::uint8_t* window(std::size_t offset, std::size_t) override { return data_ + offset; }
  const std::uint8_t* whole() override { return data_; }

 private:
  const std::uint8_t* data_;
  std::size_t length_;
};

// How a streamed extraction cuts its input: the triggers of `piece` bytes at a time are examined in
// a window that also holds up to `look_back` bytes before them and `look_ahead` bytes after them
// (less at the input's edges). Candidates that reach beyond those margins are examined over the
// whole input instead; the margins below make that a matter of pathological inputs (runs of dozens
// of digits before a dot).
struct StreamShape {
  std::size_t piece = std::size_t{256} << 10;
  std::size_t look_back = 256;
  std::size_t look_ahead = 256;
  std::size_t window_bytes() const { return look_back + piece + look_ahead; }
};

// Where one pass over an input stands once it has dealt with every trigger before some position.
// Only `resume` decides what the pass finds from there; `last_colon` spares it work.
struct PassState {
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t resume = 0;          // the end of the last accepted address (0: none yet)
  std::size_t last_colon = kNone;  // the last ':' whose IPv6 candidate was decided
  bool operator==(const PassState&) const = default;
};

class IpExtractor {
 public:
  virtual ~IpExtractor() = default;
  virtual const char* name() const = 0;
  virtual IpTable extract(const std::uint8_t* data, std::size_t length, IpMode mode) const = 0;
  // Adds to `table` the counters that the pass over the source's whole input finds at the triggers
  // in [from, to), when it stands at `state` on reaching `from`; leaves `state` where the pass
  // stands on reaching `to`. Candidates are read before `from` and past `to` as the input allows,
  // and noise windows are clipped only at the input's edges. Bytes are read in windows as `shape`
  // cuts them.
  virtual void extract_range(IpTable& table, ByteSource& source, IpMode mode, const StreamShape& shape,
                             std::size_t from, std::size_t to, PassState& state) const = 0;
  // Adds to `table` the counters that extract() would return for the source's bytes.
  void extract_into(IpTable& table, ByteSource& source, IpMode mode, const StreamShape& shape) const {
    PassState state;
    extract_range(table, source, mode, shape, 0, source.size(), state);
  }
};

class ScalarIpExtractor final : public IpExtractor {
 public:
  const char* name() const override { return "scalar"; }
  IpTable extract(const std::uint8_t* data, std::size_t length, IpMode mode) const override;
  void extract_range(IpTable& table, ByteSource& source, IpMode mode, const StreamShape& shape,
                     std::size_t from, std::size_t to, PassState& state) const override;
};

// Only to be used where the processor has AVX2 (select_ip_extractor makes sure).
class Avx2IpExtractor final : public IpExtractor {
 public:
  const char* name() const override { return "avx2"; }
  IpTable extract(const std::uint8_t* data, std::size_t length, IpMode mode) const override;
  void extract_range(IpTable& table, ByteSource& source, IpMode mode, const StreamShape& shape,
                     std::size_t from, std::size_t to, PassState& state) const override;
};

// The first position p in [from, to] from which a pass begun afresh (a default PassState) finds
// what the whole pass finds, whatever came before: the first p >= from that is 0 or follows a byte
// no address text holds (anything but a hex digit, '.' or ':'); `to` when there is none below it.
// No accepted address spans such a byte and no walk-back crosses it, so what lies before it cannot
// change what the pass finds after it. Reads the bytes from from - 1 on, in windows no longer than
// `shape`'s.
std::size_t fresh_start(ByteSource& source, const StreamShape& shape, std::size_t from, std::size_t to);

// AVX2 when the processor and OS support it, else scalar; LUMORA_FORCE_KERNEL=scalar forces scalar.
std::shared_ptr<const IpExtractor> select_ip_extractor();

// IPv4 dotted decimal; IPv6 in the RFC 5952 form (IPv4-mapped as ::ffff:a.b.c.d).
std::string ip_key_text(const IpKey& key);

}  // namespace lumora::analytics::ioc
