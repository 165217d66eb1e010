// Line-start index of a dataset and BLAKE3 fingerprints of its newline-aligned chunks, kept in a
// ".lmdx" sidecar beside large sources.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "platform/mapping.hpp"

namespace lumora::engine::ingest {

struct Dataset;

struct ChunkInfo {
  std::array<std::uint8_t, 32> hash{};  // plain unkeyed BLAKE3 of the chunk's bytes
  std::uint64_t len = 0;
};

// Line starts in ascending order, either built in memory or read in place from a sidecar.
struct LineIndex {
  struct Mapped {
    platform::Mapping file;       // the sidecar, read-only
    std::uint64_t base = 0;       // byte position of the first offset (24, or 8 for the old layout)
    std::uint64_t line_count = 0;
  };
  std::variant<std::vector<std::uint64_t>, Mapped> form;  // Owned first: a new index is empty

  std::uint64_t size() const;
  std::uint64_t at(std::uint64_t k) const;  // k < size()
  bool is_mapped() const { return form.index() == 1; }
};

// Loads the sidecar when it is valid, else builds the index (and writes the sidecar for large
// sources). Reports no failure.
void build_line_index(Dataset& dataset);

}  // namespace lumora::engine::ingest
