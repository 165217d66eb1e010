// Source ingest: one configured source (a folder or a single file) becomes an ordered list of
// read-only mapped datasets. Folder sources never fail (unreadable entries are left out); a file
// source fails with the system error of its open or mapping, "{message} (os error {code})".
// Thread-safe: calls share nothing. A dataset's `data` lives as long as the dataset; read a
// dataset's bytes through `bytes()`, which also serves parked datasets (see below).
//
// Folder walk: pre-order, listing order, at any depth, links below the root neither taken nor
// followed (folders are opened below their parent's handle and files below the source folder's,
// never by their path, whatever changes meanwhile), folders
// named ".*", "dist", "build", "target", "vendor" or "node_modules" not entered (the root too)
// unless `include_all_dirs`; only regular files are opened, so pipes, sockets and devices below a
// folder are never touched. Opening never blocks: files are opened non-blocking and anything that
// is not a regular file or block device fails to map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analytics/lumscan.hpp"
#include "engine/line_index.hpp"
#include "parsers/record_parser.hpp"
#include "platform/disks.hpp"
#include "platform/fd.hpp"
#include "platform/mapping.hpp"
#include "platform/result.hpp"
#include "platform/walk.hpp"

namespace lumora::engine::ingest {

// 0 = automatic (probe the disk), 1 = hard disk, 2 = solid-state; other values act as named below.
using HardwareMode = std::uint8_t;
inline constexpr HardwareMode kHardwareAuto = 0;
inline constexpr HardwareMode kHardwareHdd = 1;
inline constexpr HardwareMode kHardwareSsd = 2;

struct IngestOptions {
  std::optional<std::string> forced_format;
  std::uint64_t skip_lines = 0;
  std::optional<std::uint8_t> delimiter;
  bool quoted = false;
  bool has_header = true;
  bool no_index = true;
  bool include_all_dirs = false;
  HardwareMode hardware_mode = kHardwareAuto;
};

// A dataset's bytes for the time of one use (see Dataset::bytes()).
class BytesLease {
 public:
  BytesLease(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit BytesLease(platform::Mapping owned)
      : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
  explicit BytesLease(std::vector<std::uint8_t> copy)
      : copy_(std::move(copy)), data_(copy_.data()), size_(copy_.size()) {}
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  platform::Mapping owned_;
  std::vector<std::uint8_t> copy_;
  const std::uint8_t* data_;
  std::size_t size_;
};

struct Dataset {
  platform::Mapping data;
  LineIndex line_index;
  std::filesystem::path path;
  parsers::ParserList parsers;
  std::vector<ChunkInfo> chunks;
  std::optional<std::string> forced_format;
  std::shared_ptr<const analytics::lumscan::SubstringScanner> scanner;
  std::uint64_t skip_lines = 0;
  bool has_header = true;
  bool quoted = false;
  bool compressed = false;
  HardwareMode hardware_mode = kHardwareAuto;
  std::uint8_t delimiter = ',';
  // Folders with more files than the kernel lets one process map are not kept mapped: such a
  // dataset's mapping is released after opening and `bytes()` maps the file again for each use.
  bool parked = false;
  // Where open_file() finds the file again: for a file found by the walk, the source folder's
  // handle and the part of `path` below it (from byte `below_root_at`); for a file opened by its
  // own path, no handle. And which file was opened.
  std::shared_ptr<const platform::Fd> root_dir;
  std::size_t below_root_at = 0;
  platform::FileId file_id;

  // The bytes to read: the live mapping, or for a parked dataset a fresh mapping that the lease
  // owns (empty when the file can no longer be opened or mapped, or is no longer this file).
  BytesLease bytes() const;

  // Opens this dataset's own file again, read-only, non-blocking and close-on-exec; the descriptor
  // is the caller's. A file found by the walk is opened below the source folder's handle, at any
  // depth, without following any link below the root; a file source by its own path as configured.
  // It is then checked to be the very file that was ingested (same device and inode), so a file
  // swapped since is never read. Errors: the system error of the open, "(os error 40)" or
  // "(os error 20)" when a link now stands on the way, "Stale file handle (os error 116)" when the
  // path now names another file. Cost: an open (one system call for paths under 4 KiB where the
  // kernel has openat2, one per folder level otherwise) and an fstat; nothing is allocated but the
  // path piece. Safe from any thread at once.
  platform::Result<platform::Fd> open_file() const;
};

struct IngestedRoot {
  std::vector<Dataset> datasets;  // walk order
  std::filesystem::path root;     // the source path exactly as supplied
};

struct Skipped {};
using OpenOutcome = std::variant<Dataset, Skipped, platform::Error>;

platform::Result<IngestedRoot> ingest_root(const std::filesystem::path& root, const IngestOptions& options);
OpenOutcome open_dataset(const std::filesystem::path& path, const IngestOptions& options);
platform::Result<Dataset> map_dataset(const std::filesystem::path& path, HardwareMode hardware_mode);

// True when the path lies on a rotating disk (deepest mount point wins); else the name rule.
bool is_hdd(const std::filesystem::path& path);
// The same against a given disk list (is_hdd reads the system's afresh on every call).
bool is_hdd(const std::filesystem::path& path, const std::vector<platform::Disk>& disks);

// The folder filter: false for a folder entry the walk must not enter.
bool keep_walk_entry(const platform::DirEntry& entry, const IngestOptions& options);

// Runs `hook` in every folder ingest once its walk is drained and before its files are opened
// (none: nothing runs), so that a test can change the tree in between.
void set_walk_drained_hook_for_testing(std::function<void()> hook);

// A folder source keeping more files than this many has its datasets parked. Defaults to a quarter
// of the kernel's per-process mapping limit; `set_park_budget_for_testing(0)` restores it.
std::size_t park_budget();
void set_park_budget_for_testing(std::size_t files);

}  // namespace lumora::engine::ingest
