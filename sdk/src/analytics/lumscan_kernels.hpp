// Internal to the scanner: the entry points of the per-instruction-set kernels. Kernel files are
// compiled with vector flags, so they use only raw pointers and this sink, never a library
// template: an inline function instantiated there could be the copy the linker keeps for
// everyone, and would then run vector instructions on a processor without them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora::analytics::lumscan::detail {

// Collects matches in a small buffer and hands them over in batches to `flush`, which lives in
// portable code. Plain data: its helpers below have internal linkage in every file.
struct MatchSink {
  static constexpr std::size_t kCapacity = 256;
  void* owner;
  void (*flush)(void* owner, const std::uint64_t* positions, std::size_t count);
  std::uint64_t buffer[kCapacity];
  std::size_t count;
};

namespace {

inline void sink_push(MatchSink& sink, std::uint64_t position) {
  sink.buffer[sink.count++] = position;
  if (sink.count == MatchSink::kCapacity) {
    sink.flush(sink.owner, sink.buffer, sink.count);
    sink.count = 0;
  }
}

inline void sink_finish(MatchSink& sink) {
  if (sink.count != 0) sink.flush(sink.owner, sink.buffer, sink.count);
  sink.count = 0;
}

// ASCII letter fold shared by every kernel: 'A'-'Z' -> 'a'-'z', every other byte unchanged.
inline std::uint8_t fold_byte(std::uint8_t c) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(c - 'A') < 26u ? (c | 0x20) : c);
}

inline bool is_ascii_letter(std::uint8_t c) { return static_cast<unsigned>((c | 0x20) - 'a') < 26u; }

// Whole-needle comparison from byte `from` on, with the fold.
inline bool equal_folded(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t len) {
  for (std::size_t i = from; i < len; ++i) {
    if (fold_byte(a[i]) != fold_byte(b[i])) return false;
  }
  return true;
}

}  // namespace

// Each requires 1 <= needle_len <= haystack_len and pushes every match in ascending order.
void find_all_avx(const std::uint8_t* haystack, std::size_t haystack_len, const std::uint8_t* needle,
                  std::size_t needle_len, bool case_insensitive, MatchSink& sink);
void find_all_avx2(const std::uint8_t* haystack, std::size_t haystack_len, const std::uint8_t* needle,
                   std::size_t needle_len, bool case_insensitive, MatchSink& sink);
void find_all_avx512(const std::uint8_t* haystack, std::size_t haystack_len, const std::uint8_t* needle,
                     std::size_t needle_len, bool case_insensitive, MatchSink& sink);

}  // namespace lumora::analytics::lumscan::detail
