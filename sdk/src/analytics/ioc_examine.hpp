// The examination rules of the IP extractor, written once and compiled into each kernel file.
//
// Everything below the kernel declarations has internal linkage on purpose: each kernel file gets
// its own copy built with its own target flags, so the linker can never hand the scalar kernel a
// copy compiled for AVX2. For the same reason the kernels never touch the table themselves: every
// accepted occurrence goes through `count_occurrence`, which lives in a portable file, so the map's
// templates are only ever instantiated there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "analytics/ioc.hpp"

namespace lumora::analytics::ioc::detail {

// The two passes over the triggers at [from, to) of an input read window by window as `shape` cuts
// it (one window for an input held whole in memory), from `state` on (see IpExtractor::
// extract_range). They only add to `table`.
void extract_ips_scalar(ByteSource& source, IpMode mode, const StreamShape& shape, std::size_t from,
                        std::size_t to, PassState& state, IpTable& table);
void extract_ips_avx2(ByteSource& source, IpMode mode, const StreamShape& shape, std::size_t from,
                      std::size_t to, PassState& state, IpTable& table);

// Counters of one key waiting to be added to the table.
struct PendingCounts {
  std::uint64_t hi;
  std::uint64_t lo;
  std::uint64_t hits;  // 0 marks an empty cache slot
  std::uint64_t noise_hits;
  bool is_v6;
};

// Adds each item's counters to the entry of its key, creating entries as needed.
void add_counts(IpTable& table, const PendingCounts* items, std::size_t count);

namespace {

enum ByteClass : std::uint8_t {
  kDigit = 1,    // '0'-'9'
  kHex = 2,      // '0'-'9', 'a'-'f', 'A'-'F'
  kColon = 4,    // ':'
  kLetter = 8,   // 'A'-'Z', 'a'-'z'
  kBinary = 16,  // counts as binary in the noise test
};

struct ByteTables {
  std::uint8_t cls[256];
  std::uint8_t hex_value[256];
  std::uint8_t binary[256];  // 0 or 1, so the noise window is a plain sum
};

constexpr ByteTables make_byte_tables() {
  ByteTables t{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    const bool text = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E);
    if (!text) k |= kBinary;
    t.binary[c] = text ? 0 : 1;
    if (c >= '0' && c <= '9') {
      k |= kDigit | kHex;
      t.hex_value[c] = static_cast<std::uint8_t>(c - '0');
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) k |= kLetter;
    if (c >= 'a' && c <= 'f') {
      k |= kHex;
      t.hex_value[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
      k |= kHex;
      t.hex_value[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c == ':') k |= kColon;
    t.cls[c] = k;
  }
  return t;
}

constexpr ByteTables kBytes = make_byte_tables();

inline bool is_class(std::uint8_t c, std::uint8_t mask) { return (kBytes.cls[c] & mask) != 0; }

// A small cache of counters in front of the table. The table is pre-sized for the whole input, so
// its entries lie far apart and nearly every update would miss the processor's caches; the
// addresses of a log repeat heavily, so most updates land here instead and the table sees one
// update per eviction. Evictions are handed over in batches: back-to-back updates overlap their
// cache misses, where single ones between parsing work would each stall. Sized by the input (up to
// 1.6 MiB, enough for the tens of thousands of distinct addresses of a big log: a smaller cache
// sent a fifth of all hits to the table), off the stack; the table gets everything by the end of
// the call (destructor).
//
// IPv4 keys, most of a log's addresses, have their own part: 4-way sets of 32-bit keys and
// counters, one 64-byte line per set, so four times as many addresses fit in the same memory as
// in the general part. A miss there evicts the way with the fewest hits (an empty way first): a
// log's frequent addresses stay. The general part, 2-way with the most recent key in way 0,
// holds the IPv6 keys.
class CounterCache {
 public:
  // Small inputs make (and clear) only a few sets: the cache is set up on every call.
  CounterCache(IpTable& table, std::size_t length) : table_(table) {
    while (set_bits_ < kMaxSetBits && (std::size_t{1024} << set_bits_) < length) ++set_bits_;
    while (v4_set_bits_ < kMaxV4SetBits && (std::size_t{512} << v4_set_bits_) < length) ++v4_set_bits_;
    const std::size_t v4_bytes = sizeof(V4Set) << v4_set_bits_;
    storage_ = Storage(v4_bytes + sizeof(Slot) * (std::size_t{2} << set_bits_));
    v4_sets_ = static_cast<V4Set*>(storage_.data);
    slots_ = reinterpret_cast<Slot*>(static_cast<std::byte*>(storage_.data) + v4_bytes);
    for (std::size_t i = 0; i < (std::size_t{1} << v4_set_bits_); ++i) new (&v4_sets_[i]) V4Set{};
    for (std::size_t i = 0; i < (std::size_t{2} << set_bits_); ++i) new (&slots_[i]) Slot{0, 0, 0, 0, false};
  }
  CounterCache(const CounterCache&) = delete;
  CounterCache& operator=(const CounterCache&) = delete;
  ~CounterCache() { flush(); }

  // Queues the occurrence and applies the one queued kLag occurrences ago. The set of a new key is
  // usually outside the processor's nearer caches: asking for it now and updating it only after the
  // next few addresses have been read lets that wait overlap the reading instead of stalling it.
  // Counts only add up, so the later update gives the same table.
  void add(const IpKey& key, bool noise) {
    Queued& entry = queue_[next_];
    if (entry.live) apply(entry);
    const std::size_t set = key.is_v6 ? index(key) : v4_index(static_cast<std::uint32_t>(key.lo));
    entry = Queued{key.hi, key.lo, set, key.is_v6, noise, true};
    if (key.is_v6) {
      __builtin_prefetch(&slots_[2 * set], 1);
    } else {
      __builtin_prefetch(&v4_sets_[set], 1);
    }
    next_ = (next_ + 1) % kLag;
  }

  void flush() {
    for (Queued& entry : queue_) {
      if (entry.live) apply(entry);
      entry.live = false;
    }
    for (std::size_t i = 0; i < (std::size_t{2} << set_bits_); ++i) {
      if (slots_[i].hits != 0) spill(slots_[i]);
      slots_[i].hits = 0;
    }
    for (std::size_t i = 0; i < (std::size_t{1} << v4_set_bits_); ++i) {
      V4Set& set = v4_sets_[i];
      for (unsigned w = 0; w < kWays; ++w) {
        if (set.hits[w] != 0) spill_v4(set, w);
      }
    }
    drain();
  }

 private:
  static constexpr unsigned kMaxSetBits = 13;    // 16384 slots, 640 KiB
  static constexpr unsigned kMaxV4SetBits = 14;  // 16384 sets of 4, 1 MiB
  static constexpr unsigned kWays = 4;
  static constexpr std::size_t kBatch = 128;
  using Slot = PendingCounts;
  // No member initializers: they would clear all 256 KiB of sets on every call, a cost that a
  // folder of small files pays per file; the constructor clears the sets the call uses.
  struct alignas(64) V4Set {
    std::uint32_t key[kWays];
    std::uint32_t hits[kWays];  // 0: the way is empty
    std::uint32_t noise_hits[kWays];
  };

  static constexpr unsigned kLag = 8;
  struct Queued {
    std::uint64_t hi;
    std::uint64_t lo;
    std::size_t set;
    bool is_v6;
    bool noise;
    bool live;
  };

  void apply(const Queued& entry) {
    if (!entry.is_v6) {
      add_v4(static_cast<std::uint32_t>(entry.lo), entry.set, entry.noise);
      return;
    }
    const IpKey key{entry.hi, entry.lo, true};
    Slot* set = &slots_[2 * entry.set];
    if (!same(set[0], key)) {
      // The most recent key of a set stays in way 0; way 1 holds the one before and is evicted.
      const Slot older = set[0];
      if (same(set[1], key)) {
        set[0] = set[1];
      } else {
        if (set[1].hits != 0) spill(set[1]);
        set[0] = Slot{key.hi, key.lo, 0, 0, key.is_v6};
      }
      set[1] = older;
    }
    set[0].hits += 1;
    set[0].noise_hits += entry.noise ? 1 : 0;
  }

  void add_v4(std::uint32_t key, std::size_t set_index, bool noise) {
    V4Set& set = v4_sets_[set_index];
    // The way is found without a branch per way: which way holds a key is unpredictable.
    unsigned match = 0;
    for (unsigned w = 0; w < kWays; ++w)
      match |= (unsigned(set.key[w] == key) & unsigned(set.hits[w] != 0)) << w;
    unsigned way = static_cast<unsigned>(__builtin_ctz(match | (1u << kWays)));
    if (way == kWays) {
      way = 0;
      for (unsigned w = 1; w < kWays; ++w) way = set.hits[w] < set.hits[way] ? w : way;
      if (set.hits[way] != 0) spill_v4(set, way);
      set.key[way] = key;
    } else if (set.hits[way] == ~std::uint32_t{0}) {
      spill_v4(set, way);  // the 32-bit counter is full: hand it over and count on from 0
    }
    set.hits[way] += 1;
    set.noise_hits[way] += noise ? 1 : 0;
  }

  void spill_v4(V4Set& set, unsigned way) {
    spill(Slot{0, set.key[way], set.hits[way], set.noise_hits[way], false});
    set.hits[way] = 0;
    set.noise_hits[way] = 0;
  }

  static bool same(const Slot& slot, const IpKey& key) {
    return slot.hits != 0 && slot.lo == key.lo && slot.hi == key.hi && slot.is_v6 == key.is_v6;
  }
  std::size_t index(const IpKey& key) const {
    const std::uint64_t h =
        (key.lo ^ (key.hi * 0x9E3779B97F4A7C15ull) ^ (key.is_v6 ? 0x5bd1e995u : 0u)) * 0xD6E8FEB86659FD93ull;
    return static_cast<std::size_t>(h >> (64 - set_bits_));
  }
  std::size_t v4_index(std::uint32_t key) const {
    return static_cast<std::size_t>((key * 0xD6E8FEB86659FD93ull) >> (64 - v4_set_bits_));
  }
  void spill(const Slot& slot) {
    pending_[n_pending_++] = slot;
    if (n_pending_ == kBatch) drain();
  }
  void drain() {
    add_counts(table_, pending_, n_pending_);
    n_pending_ = 0;
  }

  IpTable& table_;
  unsigned set_bits_ = 1;
  unsigned v4_set_bits_ = 1;
  std::size_t n_pending_ = 0;
  Slot pending_[kBatch];
  Queued queue_[kLag] = {};
  unsigned next_ = 0;
  // The sets of both parts in one block from the table block allocator: a big one (a chunk's) is
  // mapped apart and handed back whole when the call ends; from the heap, one per chunk on every
  // worker, such blocks made the allocator's arenas grow with the number of chunks a sweep had
  // scanned.
  struct Storage {
    void* data = nullptr;
    std::size_t bytes = 0;

    Storage() = default;
    explicit Storage(std::size_t n) : data(allocate_table_block(n)), bytes(n) {}
    Storage(Storage&& other) noexcept : data(std::exchange(other.data, nullptr)), bytes(other.bytes) {}
    Storage& operator=(Storage&& other) noexcept {
      std::swap(data, other.data);
      std::swap(bytes, other.bytes);
      return *this;
    }
    ~Storage() {
      if (data != nullptr) free_table_block(data, bytes);
    }
  };
  Storage storage_;
  V4Set* v4_sets_ = nullptr;
  Slot* slots_ = nullptr;
};

// The longest run of hex digits and colons that an accepted IPv6 text can span: 8 groups of 4
// digits, each followed by a colon (with '::' the groups are fewer and the run shorter). The
// reading never stops inside the run without rejecting, so a ':' trigger 40 or more bytes into its
// run belongs to a candidate that cannot be accepted.
inline constexpr std::size_t kLongestV6Run = 40;

// The groups an IPv6 reading has stored: those before '::' (head) and those after it (tail).
struct V6Groups {
  std::uint16_t head[8];
  std::uint16_t tail[8];
  unsigned n_head = 0;
  unsigned n_tail = 0;
  bool double_colon = false;

  // Stores a group in its list; false when the list already holds 8 (the candidate rejects).
  bool store(std::uint16_t group) {
    if (double_colon) {
      if (n_tail == 8) return false;
      tail[n_tail++] = group;
    } else {
      if (n_head == 8) return false;
      head[n_head++] = group;
    }
    return true;
  }
  // 8 groups without '::'; at most 7 with it, which stands for at least one zero group.
  bool complete() const { return double_colon ? n_head + n_tail <= 7 : n_head == 8; }
  // The head groups, then the zero groups that '::' stands for, then the tail groups.
  IpKey key() const {
    std::uint16_t groups[8] = {};
    for (unsigned g = 0; g < n_head; ++g) groups[g] = head[g];
    for (unsigned g = 0; g < n_tail; ++g) groups[8 - n_tail + g] = tail[g];
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    for (unsigned g = 0; g < 4; ++g) hi = (hi << 16) | groups[g];
    for (unsigned g = 4; g < 8; ++g) lo = (lo << 16) | groups[g];
    return IpKey{hi, lo, true};
  }
};

// The working state over one window of the input. Every examine_* takes a trigger position
// p >= resume and returns the position where the pass goes on: the match's end when accepted,
// else p + 1; or kStop when the examination needs bytes beyond an open edge of the window.
//
// Positions are the window's own (0 to length - 1). An edge is open when more input lies beyond
// it: the window is then not the input's start or end, and a walk-back, a reading or a noise
// window that reaches it cannot be decided here. The trigger is then left as it was (nothing
// counted, nothing moved) and its position kept in `stopped`, for the caller to examine it over
// the whole input.
struct Pass {
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kStop = ~std::size_t{0};

  const std::uint8_t* data;
  std::size_t length;
  CounterCache* counters;
  bool open_begin = false;
  bool open_end = false;
  std::size_t stopped = kNone;
  std::size_t resume = 0;
  // The last ':' trigger whose walk-back found a run before it. A later ':' whose walk-back
  // reaches it has the same start, hence the same candidate, and that candidate can no longer be
  // accepted (it was rejected, or it was accepted and the start now lies below `resume`). This
  // keeps long runs of hex digits and colons linear instead of quadratic.
  std::size_t last_colon = kNone;

  std::size_t stop(std::size_t p) {
    stopped = p;
    return kStop;
  }

  // False when the noise window of [start, end) reaches past an open edge.
  bool window_fits(std::size_t start, std::size_t end) const {
    return (!open_begin || start >= 16) && (!open_end || length - end >= 16);
  }

  std::size_t examine_v4(std::size_t p) {
    std::size_t start = p;
    while (start > 0 && is_class(data[start - 1], kDigit)) --start;
    // The run may go on before the window. Its start then lies below the window, so below a
    // resume inside it (a certain reject); otherwise it is unknown here.
    if (start == 0 && open_begin) return resume > 0 ? p + 1 : stop(p);
    if (start == p || start < resume) return p + 1;
    if (start > 0 && is_class(data[start - 1], kLetter)) return p + 1;

    const V4Quick quick = read_v4_quick(start);
    if (quick.outcome == V4Quick::kReject) return p + 1;
    if (quick.outcome == V4Quick::kAccept) {
      if (!accept(start, quick.end, IpKey{0, quick.value, false})) return stop(p);
      return quick.end;
    }
    std::uint32_t value = 0;
    std::uint32_t octet = 0;
    bool has_digit = false;
    unsigned dots = 0;
    std::size_t i = start;
    for (; i < length; ++i) {
      const std::uint8_t c = data[i];
      if (is_class(c, kDigit)) {
        octet = octet * 10 + (c - '0');
        if (octet > 255) return p + 1;
        has_digit = true;
      } else if (c == '.') {
        if (!has_digit || ++dots == 4) return p + 1;
        value = (value << 8) | octet;
        octet = 0;
        has_digit = false;
      } else {
        if (is_class(c, kLetter)) return p + 1;
        break;
      }
    }
    if (i == length && open_end) return stop(p);
    if (dots != 3 || !has_digit) return p + 1;
    value = (value << 8) | octet;
    if (!accept(start, i, IpKey{0, value, false})) return stop(p);
    return i;
  }

  // The forward reading of an IPv4 candidate, done on 16 bytes at once when they lie inside the
  // input, the text ends within them and no octet has more than 3 digits (the common case);
  // otherwise kUndecided and the byte loop reads it. It gives the byte loop's outcome: reading a
  // 4th dot, an empty octet or an octet above 255 rejects, as does a letter after the text.
  struct V4Quick {
    enum Outcome { kUndecided, kReject, kAccept } outcome;
    std::size_t end;
    std::uint32_t value;
  };

  static std::uint64_t byte_bits(std::uint64_t high_bits) {
    // One 0x80 bit per byte in, one bit per byte out (byte k -> bit k).
    return ((high_bits >> 7) * 0x0102040810204080ull) >> 56;
  }
  static std::uint64_t digit_bytes(std::uint64_t w) {
    const std::uint64_t x = w ^ 0x3030303030303030ull;  // digits become 0..9
    return ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  }
  static std::uint64_t byte_is(std::uint64_t w, std::uint64_t pattern) {
    const std::uint64_t x = w ^ pattern;  // matching bytes become 0
    return ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
  }

  V4Quick read_v4_quick(std::size_t start) const {
    if (length - start < 16) return {V4Quick::kUndecided, 0, 0};
    std::uint64_t w[2];
    std::memcpy(w, data + start, 16);  // in range: start + 16 <= length
    const std::uint64_t digits = byte_bits(digit_bytes(w[0])) | byte_bits(digit_bytes(w[1])) << 8;
    const std::uint64_t dots = byte_bits(byte_is(w[0], 0x2E2E2E2E2E2E2E2Eull)) |
                               byte_bits(byte_is(w[1], 0x2E2E2E2E2E2E2E2Eull)) << 8;
    const std::uint64_t other = ~(digits | dots) & 0xFFFF;
    if (other == 0) return {V4Quick::kUndecided, 0, 0};
    const unsigned end = static_cast<unsigned>(__builtin_ctzll(other));
    std::uint64_t run_dots = dots & ((std::uint64_t{1} << end) - 1);
    const int n_dots = __builtin_popcountll(run_dots);
    if (n_dots != 3) return {V4Quick::kReject, 0, 0};  // fewer: never complete; more: a 4th dot
    unsigned at[4];
    for (int k = 0; k < 3; ++k) {
      at[k] = static_cast<unsigned>(__builtin_ctzll(run_dots));
      run_dots &= run_dots - 1;
    }
    at[3] = end;
    std::uint32_t value = 0;
    unsigned from = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned digits_in_octet = at[k] - from;
      if (digits_in_octet == 0) return {V4Quick::kReject, 0, 0};
      if (digits_in_octet > 3) return {V4Quick::kUndecided, 0, 0};  // maybe leading zeros
      const std::uint8_t* d = data + start + from;
      unsigned octet = d[0] - '0';
      if (digits_in_octet > 1) octet = octet * 10 + (d[1] - '0');
      if (digits_in_octet > 2) octet = octet * 10 + (d[2] - '0');
      if (octet > 255) return {V4Quick::kReject, 0, 0};
      value = (value << 8) | octet;
      from = at[k] + 1;
    }
    if (is_class(data[start + end], kLetter)) return {V4Quick::kReject, 0, 0};
    return {V4Quick::kAccept, start + end, value};
  }

  std::size_t examine_v6(std::size_t p) {
    std::size_t start = p;
    while (start > 0 && is_class(data[start - 1], kHex | kColon)) {
      if (start - 1 == last_colon) {
        last_colon = p;
        return p + 1;
      }
      --start;
      if (p - start >= kLongestV6Run) {
        last_colon = p;
        return p + 1;
      }
    }
    if (start == 0 && open_begin) {
      // As for IPv4: a run going on before the window starts below a resume inside it. Whether
      // there is a run at all is unknown when the trigger is the window's first byte.
      if (resume == 0) return stop(p);
      if (start != p) last_colon = p;
      return p + 1;
    }
    if (start == p) return p + 1;
    last_colon = p;
    if (start < resume) return p + 1;
    if (start > 0 && is_class(data[start - 1], kLetter)) return p + 1;

    V6Groups groups;
    unsigned colons = 0;
    std::size_t i = start;
    if (start + 1 < length && data[start] == ':' && data[start + 1] == ':') {
      groups.double_colon = true;
      colons = 2;
      i = start + 2;
    }
    // Each turn of this loop is the beginning of a group; it ends with i at the terminator or at
    // the end of data.
    for (;;) {
      if (i >= length) {
        if (open_end) return stop(p);
        break;
      }
      const std::uint8_t c = data[i];
      if (is_class(c, kHex)) {
        unsigned group = 0;
        unsigned digits = 0;
        while (i < length && is_class(data[i], kHex)) {
          if (++digits > 4) return p + 1;
          group = (group << 4) | kBytes.hex_value[data[i]];
          ++i;
        }
        if (i == length && open_end) return stop(p);
        if (!groups.store(static_cast<std::uint16_t>(group))) return p + 1;
        if (i < length && data[i] == ':') {
          ++colons;
          ++i;
          continue;
        }
        break;
      }
      if (c == ':') {
        if (groups.double_colon) return p + 1;
        groups.double_colon = true;
        ++colons;
        ++i;
        continue;
      }
      break;
    }
    const std::size_t end = i;
    if (end < length && is_class(data[end], kLetter)) return p + 1;
    if (colons < 2 || !groups.complete()) return p + 1;
    if (!accept(start, end, groups.key())) return stop(p);
    return end;
  }

  // Counts the match unless its noise window reaches past an open edge (then false, nothing done).
  [[nodiscard]] bool accept(std::size_t start, std::size_t end, const IpKey& key) {
    if (!window_fits(start, end)) return false;
    resume = end;
    counters->add(key, is_noise(start, end));
    return true;
  }

  bool is_noise(std::size_t start, std::size_t end) const {
    // Only the bare "::" is this short; it says too little to be trusted anywhere.
    if (end - start < 3 && data[start] == ':') return true;
    const std::size_t from = start > 16 ? start - 16 : 0;
    const std::size_t to = length - end > 16 ? end + 16 : length;
    // Four sums so the loads do not wait on one another.
    std::uint64_t sum[4] = {0, 0, 0, 0};
    std::size_t i = from;
    for (; i + 4 <= to; i += 4) {
      sum[0] += kBytes.binary[data[i]];
      sum[1] += kBytes.binary[data[i + 1]];
      sum[2] += kBytes.binary[data[i + 2]];
      sum[3] += kBytes.binary[data[i + 3]];
    }
    for (; i < to; ++i) sum[0] += kBytes.binary[data[i]];
    const std::uint64_t binary = sum[0] + sum[1] + sum[2] + sum[3];
    return binary * 100 > static_cast<std::uint64_t>(to - from) * 35;
  }
};

// The pass over the window that holds the input's bytes [lo, hi), entered in `state` (input
// positions).
inline Pass enter_window(const PassState& state, const std::uint8_t* window, std::size_t lo, std::size_t hi,
                         std::size_t length, CounterCache* counters) {
  Pass pass{window, hi - lo, counters};
  pass.open_begin = lo > 0;
  pass.open_end = hi < length;
  // A resume below the window is below every walk-back start the window can see: 0 says as much.
  pass.resume = state.resume > lo ? state.resume - lo : 0;
  if (state.last_colon != Pass::kNone && state.last_colon >= lo && state.last_colon < hi)
    pass.last_colon = state.last_colon - lo;
  return pass;
}

inline void leave_window(PassState& state, const Pass& pass, std::size_t lo) {
  const std::size_t entered = state.resume > lo ? state.resume - lo : 0;
  if (pass.resume != entered) state.resume = pass.resume + lo;
  if (pass.last_colon != Pass::kNone) state.last_colon = pass.last_colon + lo;
}

// The triggers at [from, to) of an input delivered window by window. `scan(pass, from, to, mode)`
// examines the triggers at window positions [from, to) in order and returns `to`, or the position
// of a trigger it stopped at (Pass::stopped). Such a trigger is examined alone over the whole
// input, then the window goes on after it: only candidates longer than a window's margins need
// that.
//
//   for each piece [begin, end) of `shape.piece` bytes from `from` to `to`:
//       window = input[begin - look_back, end + look_ahead), clipped to the input
//       scan the triggers of the piece in the window; on a stop at p:
//           scan p alone in the whole input; go on in the window from p + 1
template <class Scan>
void stream_extract(ByteSource& source, IpMode mode, const StreamShape& shape, std::size_t from,
                    std::size_t to, PassState& state, IpTable& table, Scan scan) {
  const std::size_t length = source.size();
  CounterCache counters(table, to - from);
  const std::size_t piece = shape.piece > 0 ? shape.piece : 1;
  for (std::size_t begin = from; begin < to;) {
    const std::size_t end = to - begin > piece ? begin + piece : to;
    const std::size_t lo = begin - std::min(begin, shape.look_back);
    const std::size_t hi = end + std::min(length - end, shape.look_ahead);
    const std::uint8_t* window = source.window(lo, hi - lo);
    std::size_t at = begin;
    while (at < end) {
      Pass pass = enter_window(state, window, lo, hi, length, &counters);
      const std::size_t stopped = scan(pass, at - lo, end - lo, mode) + lo;
      leave_window(state, pass, lo);
      if (stopped >= end) break;
      Pass whole = enter_window(state, source.whole(), 0, length, length, &counters);
      scan(whole, stopped, stopped + 1, mode);
      leave_window(state, whole, 0);
      at = stopped + 1;
    }
    begin = end;
  }
}

}  // namespace
}  // namespace lumora::analytics::ioc::detail
