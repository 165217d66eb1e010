#include "engine/ingest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>

#include "platform/paths.hpp"

namespace lumora::engine::ingest {
namespace {

constexpr std::size_t kQuoteWindow = 8192;
constexpr std::array<std::string_view, 5> kExcludedDirs = {"dist", "build", "target", "vendor",
                                                           "node_modules"};
constexpr std::array<std::string_view, 9> kDataExtensions = {"csv",  "log",  "bin",  "dat",   "img",
                                                             "json", "pcap", "evtx", "ndjson"};
constexpr std::array<std::string_view, 4> kCompressedExtensions = {"zstd", "zst", "gz", "xz"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Non-blocking so that a pipe or a device never holds the caller, and never a terminal's controller;
// other processes keep every right to read, write and delete the file meanwhile (Linux has no
// share modes). A file found by the walk is opened below the source folder's handle, no link
// followed; one without a handle by its own path, as configured.
platform::Result<platform::Fd> open_for_reading(const std::filesystem::path& path,
                                                const platform::Fd* root_dir, std::size_t below_root_at) {
  if (root_dir != nullptr) {
    return platform::open_beneath(root_dir->get(), std::string_view(path.native()).substr(below_root_at),
                                  kReadFlags);
  }
  const int fd = open(path.c_str(), kReadFlags);
  if (fd < 0) return platform::os_error(errno);
  return platform::Fd(fd);
}

bool names_directory(const std::filesystem::path& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string text_or_empty(const std::optional<std::string>& piece) {
  return piece ? platform::lower_ascii(platform::lossy_text(*piece)) : std::string();
}

// Each kept file of a folder source; sorted stably by `sort_key`, which is 0 for all, so the walk
// order stands.
struct WalkEntry {
  std::filesystem::path path;
  std::int32_t sort_key = 0;
};

// One step of the filtered walk: the next item that passes `keep_walk_entry`; a rejected folder's
// contents are skipped. Error items pass unchanged.
std::optional<platform::Result<platform::DirEntry>> next_walk_entry(platform::DirectoryWalk& walk,
                                                                    const IngestOptions& options) {
  while (auto item = walk.next()) {
    if (item->ok() && !keep_walk_entry(item->value(), options)) {
      walk.skip_current_dir();
      continue;
    }
    return item;
  }
  return std::nullopt;
}

// Where the files of a folder source are opened: below the folder's handle.
struct Below {
  std::shared_ptr<const platform::Fd> root_dir;
  std::size_t below_root_at = 0;
};

// The kept files of a folder source, in walk order, and where they are opened.
struct KeptFiles {
  std::vector<std::filesystem::path> paths;
  Below below;
};

std::function<void()>& walk_drained_hook() {
  static std::function<void()> hook;
  return hook;
}

// The filtered walk, drained: regular files only, in walk order. Error items are dropped.
KeptFiles collect_walk_paths(const std::filesystem::path& root, const IngestOptions& options) {
  KeptFiles kept;
  platform::DirectoryWalk walk(root);
  while (auto item = next_walk_entry(walk, options)) {
    if (!item->ok()) continue;
    platform::DirEntry& entry = item->value();
    // Links, folders and special files (pipes, sockets, devices) are never opened.
    if (entry.type != platform::EntryType::regular) continue;
    if (kept.paths.empty())
      kept.below.below_root_at = entry.path.native().size() - walk.below_root(entry).size();
    kept.paths.push_back(std::move(entry.path));
  }
  kept.below.root_dir = walk.root_handle();
  if (walk_drained_hook()) walk_drained_hook()();
  return kept;
}

std::vector<WalkEntry> collect_walk_entries(std::vector<std::filesystem::path> paths) {
  std::vector<WalkEntry> entries;
  for (auto& path : paths) entries.push_back(WalkEntry{std::move(path), 0});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const WalkEntry& a, const WalkEntry& b) { return a.sort_key < b.sort_key; });
  return entries;
}

OpenOutcome open_as(const std::filesystem::path& path, const Below& below, const IngestOptions& options,
                    bool parked);

std::optional<Dataset> open_kept(const std::filesystem::path& path, const Below& below,
                                 const IngestOptions& options, bool parked) {
  OpenOutcome outcome = open_as(path, below, options, parked);
  auto* dataset = std::get_if<Dataset>(&outcome);
  if (dataset == nullptr) return std::nullopt;
  return std::move(*dataset);
}

std::vector<Dataset> open_datasets_sequential(const std::filesystem::path& root,
                                              const IngestOptions& options) {
  KeptFiles kept = collect_walk_paths(root, options);
  const std::vector<WalkEntry> entries = collect_walk_entries(std::move(kept.paths));
  const bool parked = entries.size() > park_budget();
  std::vector<Dataset> datasets;
  for (const WalkEntry& entry : entries) {
    if (auto dataset = open_kept(entry.path, kept.below, options, parked))
      datasets.push_back(std::move(*dataset));
  }
  return datasets;
}

std::vector<Dataset> open_datasets_parallel(const std::filesystem::path& root, const IngestOptions& options) {
  const KeptFiles kept = collect_walk_paths(root, options);
  const std::vector<std::filesystem::path>& paths = kept.paths;
  const bool parked = paths.size() > park_budget();
  std::vector<std::optional<Dataset>> slots(paths.size());
  tbb::parallel_for(std::size_t{0}, paths.size(),
                    [&](std::size_t i) { slots[i] = open_kept(paths[i], kept.below, options, parked); });
  std::vector<Dataset> datasets;
  datasets.reserve(paths.size());
  for (auto& slot : slots) {
    if (slot) datasets.push_back(std::move(*slot));
  }
  return datasets;
}

std::size_t default_park_budget() {
  std::size_t limit = 65530;
  std::ifstream in("/proc/sys/vm/max_map_count");
  std::size_t read = 0;
  if (in >> read && read > 0) limit = read;
  // The rest of the limit stays for the program's own code, heap, threads and other sources.
  return limit / 4;
}

std::atomic<std::size_t> g_park_budget_override{0};

}  // namespace

std::size_t park_budget() {
  const std::size_t forced = g_park_budget_override.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  static const std::size_t budget = default_park_budget();
  return budget;
}

void set_park_budget_for_testing(std::size_t files) {
  g_park_budget_override.store(files, std::memory_order_relaxed);
}

void set_walk_drained_hook_for_testing(std::function<void()> hook) { walk_drained_hook() = std::move(hook); }

// Parked files up to this size are read into memory for each use instead of mapped.
constexpr off_t kParkedReadLimit = 256 * 1024;

BytesLease Dataset::bytes() const {
  if (!parked) return BytesLease(data.data(), data.size());
  if (compressed) {
    static const std::uint8_t zero = 0;
    return BytesLease(&zero, 1);
  }
  auto file = open_file();
  if (!file) return BytesLease(nullptr, 0);
  const platform::Fd& fd = file.value();
  // Small files are read rather than mapped: with hundreds of thousands of them, unmapping each
  // one costs a cross-processor TLB flush that dwarfs the read.
  struct stat st {};
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kParkedReadLimit) {
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < copy.size()) {
      const ssize_t n = pread(fd.get(), copy.data() + got, copy.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the file shrank: what vanished is not there to count
      got += static_cast<std::size_t>(n);
    }
    copy.resize(got);
    return BytesLease(std::move(copy));
  }
  auto mapping = platform::Mapping::map_file(fd.get());
  if (!mapping) return BytesLease(nullptr, 0);
  return BytesLease(std::move(mapping).value());
}

platform::Result<platform::Fd> Dataset::open_file() const {
  auto fd = open_for_reading(path, root_dir.get(), below_root_at);
  if (!fd) return fd;
  auto id = platform::file_id(fd.value().get());
  if (!id) return id.error();
  if (id.value() != file_id) return platform::os_error(ESTALE);
  return fd;
}

bool keep_walk_entry(const platform::DirEntry& entry, const IngestOptions& options) {
  if (options.include_all_dirs) return true;
  if (entry.type != platform::EntryType::directory) return true;
  const auto name_bytes = platform::file_name(entry.path);
  const std::string name = platform::lossy_text(name_bytes ? *name_bytes : entry.path.native());
  if (name.empty()) return true;
  if (name[0] == '.') return false;
  return !one_of(name, kExcludedDirs);
}

platform::Result<IngestedRoot> ingest_root(const std::filesystem::path& root, const IngestOptions& options) {
  bool sequential = false;
  if (options.hardware_mode == kHardwareAuto) {
    sequential = is_hdd(root);
  } else {
    sequential = options.hardware_mode == kHardwareHdd;
  }

  IngestedRoot result;
  result.root = root;
  if (names_directory(root)) {
    result.datasets =
        sequential ? open_datasets_sequential(root, options) : open_datasets_parallel(root, options);
    return result;
  }

  OpenOutcome outcome = open_dataset(root, options);
  if (auto* error = std::get_if<platform::Error>(&outcome)) return std::move(*error);
  if (auto* dataset = std::get_if<Dataset>(&outcome)) result.datasets.push_back(std::move(*dataset));
  return result;
}

namespace {

// A parked dataset is never mapped while the folder is opened: only its length is checked and its
// first bytes read for the quote check; `bytes()` maps it for each use. Everything else is as for
// a mapped one.
platform::Result<Dataset> map_as(const std::filesystem::path& path, const Below& below,
                                 HardwareMode hardware_mode, bool parked, std::string& head) {
  auto opened = open_for_reading(path, below.root_dir.get(), below.below_root_at);
  if (!opened) return opened.error();
  const platform::Fd& fd = opened.value();
  auto id = platform::file_id(fd.get());
  if (!id) return id.error();

  const auto ext = platform::extension(path);
  const bool compressed = ext && platform::is_valid_text(*ext) && one_of(*ext, kCompressedExtensions);

  Dataset dataset;
  if (compressed) {
    // The compressed file's contents are never read: a single zero byte stands in for them.
    if (!parked) {
      auto zero = platform::Mapping::anonymous_zeros(1);
      if (!zero) return zero.error();
      dataset.data = std::move(zero).value();
    }
  } else if (parked) {
    auto length = platform::Mapping::mappable_length(fd.get());
    if (!length) return length.error();
    head.resize(std::min(length.value(), kQuoteWindow));
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return platform::os_error(errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
  } else {
    auto mapping = platform::Mapping::map_file(fd.get());
    if (!mapping) return mapping.error();
    dataset.data = std::move(mapping).value();
  }

  dataset.path = path;
  dataset.parsers = parsers::parser_registry();
  dataset.scanner = analytics::lumscan::select_scanner();
  dataset.compressed = compressed;
  dataset.hardware_mode = hardware_mode;
  dataset.parked = parked;
  dataset.root_dir = below.root_dir;
  dataset.below_root_at = below.below_root_at;
  dataset.file_id = id.value();
  return dataset;
}

OpenOutcome open_as(const std::filesystem::path& path, const Below& below, const IngestOptions& options,
                    bool parked) {
  if (!options.forced_format) {
    const std::string name = text_or_empty(platform::file_name(path));
    const std::string ext = text_or_empty(platform::extension(path));
    const bool passes = one_of(ext, kDataExtensions) || name.find("log") != std::string::npos;
    if (!passes && names_directory(path)) return Skipped{};
  }

  std::string head;
  auto mapped = map_as(path, below, options.hardware_mode, parked, head);
  if (!mapped) return mapped.error();
  Dataset dataset = std::move(mapped).value();

  dataset.delimiter = options.delimiter.value_or(',');
  if (dataset.compressed || options.quoted) {
    dataset.quoted = options.quoted;
  } else {
    std::string_view bytes =
        parked ? std::string_view(head)
               : std::string_view(reinterpret_cast<const char*>(dataset.data.data()), dataset.data.size());
    dataset.quoted = bytes.substr(0, kQuoteWindow).find('"') != std::string_view::npos;
  }
  dataset.skip_lines = options.skip_lines;
  dataset.has_header = options.has_header;
  dataset.forced_format = options.forced_format;

  if (!options.no_index) {
    if (parked && !dataset.compressed) {
      // The index is built over the bytes, which a parked dataset holds only for this while.
      if (auto fd = dataset.open_file()) {
        if (auto mapping = platform::Mapping::map_file(fd.value().get()))
          dataset.data = std::move(mapping).value();
      }
      build_line_index(dataset);
      dataset.data = platform::Mapping();
    } else {
      build_line_index(dataset);
    }
  }
  return dataset;
}

}  // namespace

OpenOutcome open_dataset(const std::filesystem::path& path, const IngestOptions& options) {
  return open_as(path, Below{}, options, false);
}

platform::Result<Dataset> map_dataset(const std::filesystem::path& path, HardwareMode hardware_mode) {
  std::string unused;
  return map_as(path, Below{}, hardware_mode, false, unused);
}

bool is_hdd(const std::filesystem::path& path) { return is_hdd(path, platform::list_disks()); }

bool is_hdd(const std::filesystem::path& path, const std::vector<platform::Disk>& disks) {
  auto canonical = platform::canonical_path(path);
  const std::string c = canonical ? canonical.value().native() : path.native();

  const platform::Disk* best = nullptr;
  for (const platform::Disk& disk : disks) {
    if (!platform::starts_with_components(c, disk.mount_point.native())) continue;
    if (best == nullptr || disk.mount_point.native().size() > best->mount_point.native().size()) best = &disk;
  }
  if (best != nullptr) return best->kind == platform::DiskKind::hard_disk;

  const std::string t = platform::lower_ascii(platform::lossy_text(path.native()));
  for (std::string_view word : {"descargas", "/mnt/hdd", "/media/hdd", "ext-"}) {
    if (t.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace lumora::engine::ingest
