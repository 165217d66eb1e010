// Line-start index of a dataset and BLAKE3 fingerprints of its newline-aligned chunks, kept in a
// ".lmdx" sidecar beside large sources.
//
// Input: a Dataset whose `data`, `path`, `skip_lines`, `has_header` and `hardware_mode` are set.
// Output: `line_index` (every line start of the data after the byte-order mark, the skipped lines
// and the header, as absolute byte positions, ascending) and `chunks` (one BLAKE3 digest and length
// per chunk of about 64 MiB, cut just before a '\n' that then belongs to neither chunk).
// For sources of 52,428,800 bytes or more a valid sidecar is mapped and used in place instead of a
// build, and a build writes one (a new file beside it renamed into place, failures ignored).
// Errors: none are reported. A sidecar that is missing, unreadable or malformed in any way leads to
// a build; nothing read from it is trusted beyond its own length, so no read leaves the file.
// A loaded index is used as stored: its offsets are not checked against the data, so readers of
// `at(k)` must treat them as untrusted positions.
// Thread-safety: builds of different datasets may run at once; a parallel build runs its chunks on
// a task arena of its own. The sidecar is read and written without file locking.
// Lifetime: a Mapped index keeps the sidecar mapped until the LineIndex is dropped or replaced.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/mapping.hpp"

namespace lumora::engine::ingest {

struct Dataset;

inline constexpr std::uint64_t kChunkLen = 67'108'864;             // 64 MiB
inline constexpr std::uint64_t kSidecarMinSourceLen = 52'428'800;  // 50 MiB
inline constexpr std::uint64_t kParallelThreadCapBytes = 1'000'000'000;
inline constexpr int kParallelThreadCap = 8;

struct ChunkInfo {
  std::array<std::uint8_t, 32> hash{};  // plain unkeyed BLAKE3 of the chunk's bytes
  std::uint64_t len = 0;

  bool operator==(const ChunkInfo&) const = default;
};

// Line starts in ascending order, either built in memory or read in place from a sidecar.
struct LineIndex {
  struct Mapped {
    platform::Mapping file;  // the sidecar, read-only
    std::uint64_t base = 0;  // byte position of the first offset (24, or 8 for the old layout)
    std::uint64_t line_count = 0;
  };
  std::variant<std::vector<std::uint64_t>, Mapped> form;  // Owned first: a new index is empty

  std::uint64_t size() const;
  std::uint64_t at(std::uint64_t k) const;  // k < size()
  bool is_mapped() const { return form.index() == 1; }
};

// The line starts one chunk contributes and its fingerprint; exists only during a build.
struct ChunkIndex {
  std::vector<std::uint64_t> offsets;  // absolute, ascending
  ChunkInfo info;
};

// What every chunk of one build reads: the indexed bytes and where they begin in the source.
struct IndexContext {
  std::span<const std::uint8_t> data;  // the source from the data start on (n bytes)
  std::uint64_t start = 0;             // the data start P
  std::uint64_t chunk_len = kChunkLen;
};

// Knobs a test may turn to reach the chunk and sidecar rules with small inputs.
struct LineIndexLimits {
  std::uint64_t chunk_len = kChunkLen;
  std::uint64_t sidecar_min_source_len = kSidecarMinSourceLen;
};

// Where the data starts: after a UTF-8 byte-order mark, `skip_lines` lines and, with
// `has_header`, one header line. Never beyond the source length.
std::uint64_t data_start(std::span<const std::uint8_t> source, std::uint64_t skip_lines, bool has_header);

// The chunk starts of the indexed bytes, relative to the data start, ascending.
std::vector<std::uint64_t> chunk_starts(const IndexContext& ctx);

// Indexes the chunk that starts at `c` (relative to the data start).
ChunkIndex index_chunk(std::uint64_t c, const IndexContext& ctx);

// index_chunk for each start, in order, on the calling thread.
std::vector<ChunkIndex> index_chunks_sequential(std::span<const std::uint64_t> starts,
                                                const IndexContext& ctx);

// index_chunk for each start on a new task arena of `threads` threads; results in chunk order.
std::vector<ChunkIndex> index_chunks_parallel(std::span<const std::uint64_t> starts, const IndexContext& ctx,
                                              int threads);

// Threads of a parallel build over `indexed_bytes` bytes: those of the arena the caller runs on
// (the global one outside any), at most 8 above 1,000,000,000 bytes.
int parallel_build_threads(std::uint64_t indexed_bytes);

// "<source file name>.lmdx" beside the source; a path without a file name gets extension "lmdx".
std::filesystem::path sidecar_path(const std::filesystem::path& source);

// A sidecar accepted for a source of `source_len` bytes. `chunks` is absent for the old layout,
// which carries none.
struct LoadedSidecar {
  LineIndex index;
  std::optional<std::vector<ChunkInfo>> chunks;
};

// The most chunks a source of `source_len` bytes can have: every chunk but the last covers at least
// `chunk_len` bytes and the '\n' after it.
std::uint64_t max_chunk_count(std::uint64_t source_len, std::uint64_t chunk_len);

// Maps and checks the sidecar at `path`; nothing when it is missing, unreadable or malformed,
// including when it holds more chunk records than max_chunk_count allows, so that what it costs
// to load is bounded by the source's size whatever the sidecar says.
std::optional<LoadedSidecar> load_sidecar(const std::filesystem::path& path, std::uint64_t source_len,
                                          std::uint64_t chunk_len = kChunkLen);

// The sidecar file's bytes for an index and its chunks.
std::vector<std::uint8_t> sidecar_image(std::uint64_t source_len, std::span<const std::uint64_t> offsets,
                                        std::span<const ChunkInfo> chunks);

enum class IndexOrigin { loaded, built };

// Loads the sidecar when it is valid, else builds the index (and writes the sidecar for large
// sources). Reports no failure; tells whether the index was loaded or built.
IndexOrigin build_line_index(Dataset& dataset, const LineIndexLimits& limits);
void build_line_index(Dataset& dataset);

}  // namespace lumora::engine::ingest
