#include "engine/analysis.hpp"

#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <execution>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "platform/fd.hpp"
#include "platform/paths.hpp"

namespace lumora::engine::analysis {

namespace ioc = analytics::ioc;

// ---------------------------------------------------------------------------------------------
// Records

const std::shared_ptr<const std::string>& PathText::empty_text() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

FileHits::~FileHits() { destroy(); }

FileHits::FileHits(FileHits&& other) noexcept : size_(other.size_), capacity_(other.capacity_) {
  if (other.capacity_ <= 1) {
    if (other.size_ == 1) {
      new (&inline_) FileHit(std::move(other.inline_));
      other.inline_.~FileHit();
    }
  } else {
    heap_ = other.heap_;
  }
  other.size_ = 0;
  other.capacity_ = 1;
}

FileHits& FileHits::operator=(FileHits&& other) noexcept {
  if (this != &other) {
    destroy();
    new (this) FileHits(std::move(other));
  }
  return *this;
}

void FileHits::destroy() {
  FileHit* p = data();
  for (std::uint32_t i = 0; i < size_; ++i) p[i].~FileHit();
  if (capacity_ > 1) ::operator delete(heap_);
  size_ = 0;
  capacity_ = 1;
}

void FileHits::grow() {
  const std::uint32_t new_capacity = capacity_ <= 1 ? 4 : capacity_ * 2;
  auto* fresh = static_cast<FileHit*>(::operator new(sizeof(FileHit) * new_capacity));
  FileHit* old = data();
  for (std::uint32_t i = 0; i < size_; ++i) {
    new (&fresh[i]) FileHit(std::move(old[i]));
    old[i].~FileHit();
  }
  if (capacity_ > 1) ::operator delete(heap_);
  heap_ = fresh;
  capacity_ = new_capacity;
}

void FileHits::append_new(const PathText& path, std::uint64_t count) {
  if (size_ == capacity_) grow();
  new (data() + size_) FileHit{path, count};
  ++size_;
}

void FileHits::add(const PathText& path, std::uint64_t count) {
  for (FileHit& hit : *this) {
    if (&hit.path.str() == &path.str() || hit.path == path) {
      hit.count += count;
      return;
    }
  }
  append_new(path, count);
}

// ---------------------------------------------------------------------------------------------
// Pools and chunk lengths

namespace {

std::atomic<std::size_t> g_ssd_chunk{kSsdChunkLength};
std::atomic<std::size_t> g_hdd_chunk{kHddChunkLength};
std::atomic<int> g_forced_hdd{-1};                           // -1: ask the system
std::shared_ptr<const ioc::IpExtractor> g_forced_extractor;  // read and written through atomic_load/store

bool probe_hdd(const std::filesystem::path& path) {
  const int forced = g_forced_hdd.load();
  return forced < 0 ? ingest::is_hdd(path) : forced == 1;
}

std::shared_ptr<const ioc::IpExtractor> pick_extractor() {
  if (auto forced = std::atomic_load(&g_forced_extractor)) return forced;
  return ioc::select_ip_extractor();
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Created on first use and never destroyed; a failed creation is tried again next time.
tbb::task_arena* hdd_pool() {
  static std::mutex lock;
  static tbb::task_arena* pool = nullptr;
  std::lock_guard guard(lock);
  if (!pool) {
    try {
      // Below 3 processors TBB lets fewer workers run than the pool needs, and warns on stderr: the
      // limit is raised to the pool's size for the life of the process (the global pool keeps its).
      constexpr auto kWorkers = tbb::global_control::max_allowed_parallelism;
      static const auto* raised =
          tbb::global_control::active_value(kWorkers) < 3 ? new tbb::global_control(kWorkers, 3) : nullptr;
      (void)raised;
      auto fresh = std::make_unique<tbb::task_arena>(3, 1);
      fresh->initialize();
      pool = fresh.release();
    } catch (...) {
      return nullptr;
    }
  }
  return pool;
}

[[noreturn]] void stop_without_pool() {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(kHddPoolStop.size()), kHddPoolStop.data());
  throw WorkStopped();
}

}  // namespace

void set_chunk_lengths_for_testing(ChunkLengths lengths) {
  g_ssd_chunk.store(lengths.ssd ? lengths.ssd : kSsdChunkLength);
  g_hdd_chunk.store(lengths.hdd ? lengths.hdd : kHddChunkLength);
}

void set_is_hdd_for_testing(std::optional<bool> answer) { g_forced_hdd.store(answer ? int{*answer} : -1); }

void set_extractor_for_testing(std::shared_ptr<const ioc::IpExtractor> extractor) {
  std::atomic_store(&g_forced_extractor, std::move(extractor));
}

// ---------------------------------------------------------------------------------------------
// Chunks and files

namespace {

// The windows in which a worker reads its chunks: 256 KiB of triggers and their margins, small
// enough to stay in the processor's second-level cache while the extractor works through them.
const ioc::StreamShape kWindows{};

// Each worker's window buffer, made on its first chunk and kept for the thread's life: a handful
// of workers hold a few MiB at most, and reading a chunk touches no fresh memory (on these
// machines the first touch of a page costs more than copying it out of the page cache).
std::uint8_t* window_buffer() {
  thread_local std::unique_ptr<std::uint8_t[]> buffer;
  if (!buffer) buffer.reset(new std::uint8_t[kWindows.window_bytes()]);
  return buffer.get();
}

// Reads the file's bytes [start, start + n) into `out`. False on a read error. A file shortened since
// it was mapped reads as zeros past its new end, as its mapping does.
bool read_chunk(int fd, std::size_t start, std::size_t n, std::uint8_t* out) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  std::memset(out + done, 0, n - done);
  return true;
}

// An open descriptor on the dataset's own file when its chunks are worth reading rather than
// touching through the mapping, else an empty one. A path that now names another file (replaced
// since it was mapped) is not read: the mapping stays the one view of the dataset.
class ChunkReader {
 public:
  ChunkReader(const ingest::Dataset& dataset, std::size_t length, std::size_t chunk_length) {
    if (dataset.parked || length < chunk_length / 16 || length == 0) return;
    if (auto file = dataset.open_file()) fd_ = std::move(file).value();
  }
  int fd() const { return fd_.get(); }

 private:
  platform::Fd fd_;
};

}  // namespace

namespace {

// The file's bytes as its chunk scans read them: with pread, window by window, into the worker's
// buffer. The mapping shows the whole file to the rare candidate that reaches past a window's
// margins, and stands in for a window whose read fails.
class FileWindows final : public ioc::ByteSource {
 public:
  FileWindows(int fd, const std::uint8_t* mapped, std::size_t length)
      : fd_(fd), mapped_(mapped), length_(length), buffer_(window_buffer()) {}
  std::size_t size() const override { return length_; }
  const std::uint8_t* window(std::size_t offset, std::size_t n) override {
    return read_chunk(fd_, offset, n, buffer_) ? buffer_ : mapped_ + offset;
  }
  const std::uint8_t* whole() override { return mapped_; }

 private:
  int fd_;
  const std::uint8_t* mapped_;
  std::size_t length_;
  std::uint8_t* buffer_;
};

// Runs `use(bytes, shape)` with the file's bytes as the scan reads them: through windows when the
// file is open, else straight from the mapping as one window.
template <class Use>
void with_file_bytes(const ChunkScan& scan, std::size_t from, std::size_t to, Use use) {
  if (scan.fd >= 0) {
    FileWindows windows(scan.fd, scan.data, scan.length);
    use(static_cast<ioc::ByteSource&>(windows), kWindows);
    return;
  }
  ioc::MemoryBytes bytes(scan.data, scan.length);
  use(static_cast<ioc::ByteSource&>(bytes), ioc::StreamShape{to - from, from, scan.length - to});
}

std::size_t chunk_end(const ChunkScan& scan, std::size_t start) {
  return std::min(start + scan.chunk_length, scan.length);
}

void scan_chunk_into(const ChunkScan& scan, IpTable& table, std::size_t start, ChunkEdge& edge) {
  if (cancelled(scan.cancel)) return;
  const std::size_t end = chunk_end(scan, start);
  edge.scanned = true;
  with_file_bytes(scan, start, end, [&](ioc::ByteSource& bytes, const ioc::StreamShape& shape) {
    edge.settled = ioc::fresh_start(bytes, shape, start, end);
    scan.extractor->extract_range(table, bytes, scan.mode, shape, edge.settled, end, edge.end_state);
  });
}

}  // namespace

IpTable scan_chunk(const ChunkScan& scan, std::size_t start, ChunkEdge& edge) {
  IpTable table;
  scan_chunk_into(scan, table, start, edge);
  return table;
}

void settle_edges(const ChunkScan& scan, std::span<const std::size_t> starts,
                  std::span<const ChunkEdge> edges, IpTable& table) {
  // Where the whole pass stands at the end of the chunk before; none when that is unknown.
  std::optional<ioc::PassState> state;
  for (std::size_t c = 0; c < starts.size(); ++c) {
    const ChunkEdge& edge = edges[c];
    const std::size_t start = starts[c];
    const std::size_t end = chunk_end(scan, start);
    if (!edge.scanned) {
      state.reset();
      continue;
    }
    if (edge.settled > start && state) {
      with_file_bytes(scan, start, edge.settled, [&](ioc::ByteSource& bytes, const ioc::StreamShape& shape) {
        scan.extractor->extract_range(table, bytes, scan.mode, shape, start, edge.settled, *state);
      });
    }
    // A chunk scanned from below its end ends where the whole pass does; one left whole to its
    // edge ends where the edge's run did, if it ran.
    if (edge.settled < end) state = edge.end_state;
  }
}

IpTable fold_chunks(const ChunkScan& scan, std::span<const std::size_t> starts) {
  IpTable table;
  std::vector<ChunkEdge> edges(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) scan_chunk_into(scan, table, starts[i], edges[i]);
  settle_edges(scan, starts, edges, table);
  return table;
}

namespace {

// The chunks of a file on the pool that runs the caller: each worker that takes part adds every
// chunk it scans into its one table, so the tables (and the memory they hold) are as many as the
// workers, however long the file; then the tables are merged pairwise, in parallel, and the edges
// settled.
IpTable fold_and_reduce(const ChunkScan& scan, std::span<const std::size_t> starts) {
  tbb::enumerable_thread_specific<IpTable> per_worker;
  std::vector<ChunkEdge> edges(starts.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& run) {
                      IpTable& table = per_worker.local();
                      for (std::size_t i = run.begin(); i != run.end(); ++i)
                        scan_chunk_into(scan, table, starts[i], edges[i]);
                    });
  std::vector<IpTable> tables;
  for (IpTable& table : per_worker) tables.push_back(std::move(table));
  for (std::size_t half = (tables.size() + 1) / 2; tables.size() > 1; half = (tables.size() + 1) / 2) {
    tbb::parallel_for(std::size_t{0}, tables.size() - half, [&](std::size_t k) {
      tables[k] = merge_ip_counts(std::move(tables[k]), std::move(tables[k + half]));
    });
    tables.resize(half);
  }
  IpTable out = tables.empty() ? IpTable() : std::move(tables.front());
  settle_edges(scan, starts, edges, out);
  return out;
}

}  // namespace

IpTable merge_ip_counts(IpTable into, IpTable from) {
  // Adding is commutative, so the larger table receives: fewer inserts, same result.
  if (from.size() > into.size()) std::swap(into, from);
  for (const auto& [key, counts] : from) into[key] += counts;
  from = IpTable();
  return into;
}

IpTable analyze_dataset(const ingest::Dataset& dataset, const std::atomic<bool>* cancel, IpMode mode) {
  const auto extractor = pick_extractor();
  bool hdd = true;
  if (dataset.hardware_mode == ingest::kHardwareSsd) {
    hdd = false;
  } else if (dataset.hardware_mode == ingest::kHardwareAuto) {
    hdd = probe_hdd(dataset.path);
  }
  const std::size_t chunk_length = hdd ? g_hdd_chunk.load() : g_ssd_chunk.load();

  const ingest::BytesLease bytes = dataset.bytes();
  std::vector<std::size_t> starts;
  starts.reserve(bytes.size() / chunk_length + 1);
  for (std::size_t s = 0; s < bytes.size(); s += chunk_length) starts.push_back(s);

  const ChunkReader reader(dataset, bytes.size(), chunk_length);
  const ChunkScan scan{bytes.data(), bytes.size(), chunk_length, extractor.get(), cancel, mode, reader.fd()};
  if (!hdd) {
    // One chunk is its own fold: scanning it here spares a trip through the pool per small file.
    if (starts.size() == 1) return fold_chunks(scan, starts);
    return fold_and_reduce(scan, starts);
  }

  tbb::task_arena* pool = hdd_pool();
  if (!pool) stop_without_pool();
  IpTable out;
  pool->execute([&] { out = fold_and_reduce(scan, starts); });
  return out;
}

std::optional<DatasetCounts> count_dataset(const ingest::Dataset& dataset, const std::atomic<bool>* cancel,
                                           IpMode mode) {
  if (cancelled(cancel)) return std::nullopt;
  return DatasetCounts{PathText(path_text(dataset.path)), analyze_dataset(dataset, cancel, mode)};
}

std::string path_text(const std::filesystem::path& path) { return platform::lossy_text(path.native()); }

// ---------------------------------------------------------------------------------------------
// Results

bool skip_geoip(const IpKey& key) {
  if (key.is_v6) return key.hi == 0 && key.lo == 1;
  const std::uint32_t v = key.v4_value();
  const unsigned a = v >> 24;
  const unsigned b = (v >> 16) & 0xFFu;
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168);
}

void sort_and_cut_top_files(std::vector<FileCount>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const FileCount& a, const FileCount& b) { return a.count > b.count; });
  if (files.size() > kTopFilesLimit) files.resize(kTopFilesLimit);
}

IpResult build_ip_result(const geoip::GeoReader* reader, const IpKey& key, IpAggregate&& aggregate) {
  IpResult result;
  result.top_files.reserve(aggregate.file_hits.size());
  for (FileHit& hit : aggregate.file_hits)
    result.top_files.push_back(FileCount{std::move(hit.path), hit.count});
  aggregate.file_hits = FileHits();
  sort_and_cut_top_files(result.top_files);
  if (result.top_files.capacity() > result.top_files.size() * 2) result.top_files.shrink_to_fit();

  result.ip = ioc::ip_key_text(key);
  result.count = aggregate.hits;
  result.is_noise = aggregate.hits != 0 && aggregate.noise_hits == aggregate.hits;
  if (reader && !skip_geoip(key)) {
    if (const auto country = reader->lookup(key)) {
      result.country_code = country->iso_code;
      result.country_name = country->name_en;
    }
  }
  return result;
}

void sort_results(std::vector<IpResult>& results) {
  std::stable_sort(std::execution::par, results.begin(), results.end(),
                   [](const IpResult& a, const IpResult& b) { return a.count > b.count; });
}

// ---------------------------------------------------------------------------------------------
// One source

namespace {

std::vector<DatasetCounts> count_sequential(const ingest::IngestedRoot& root, const std::atomic<bool>* cancel,
                                            IpMode mode) {
  std::vector<DatasetCounts> out;
  for (const ingest::Dataset& dataset : root.datasets) {
    if (cancelled(cancel)) break;
    out.push_back(DatasetCounts{PathText(path_text(dataset.path)), analyze_dataset(dataset, cancel, mode)});
  }
  return out;
}

std::vector<DatasetCounts> count_parallel(const ingest::IngestedRoot& root, const std::atomic<bool>* cancel,
                                          IpMode mode) {
  const std::size_t n = root.datasets.size();
  std::vector<std::optional<DatasetCounts>> slots(n);
  std::atomic<bool> stop{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& run) {
    for (std::size_t i = run.begin(); i != run.end(); ++i) {
      if (stop.load(std::memory_order_relaxed)) return;
      auto counts = count_dataset(root.datasets[i], cancel, mode);
      if (!counts) {
        stop.store(true, std::memory_order_relaxed);
        return;
      }
      // A result finished after the mark is released, not appended.
      if (stop.load(std::memory_order_relaxed)) return;
      slots[i] = std::move(counts);
    }
  });
  std::vector<DatasetCounts> out;
  out.reserve(n);
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

AggregateMap merge_sources(std::vector<DatasetCounts> files) {
  AggregateMap merged;
  std::size_t largest = 0;
  for (const auto& f : files) largest = std::max(largest, f.ips.size());
  merged.reserve(largest);

  // Files with the same path text share one file_hits entry; a path seen for the first time can
  // be appended without a search (it cannot be present yet).
  boost::unordered_flat_map<std::string_view, bool> seen;
  for (DatasetCounts& file : files) {
    const bool repeated = !seen.emplace(file.path.view(), true).second;
    for (const auto& [key, counts] : file.ips) {
      IpAggregate& agg = merged[key];
      agg.hits += counts.hits;
      agg.noise_hits += counts.noise_hits;
      if (repeated) {
        agg.file_hits.add(file.path, counts.hits);
      } else {
        agg.file_hits.append_new(file.path, counts.hits);
      }
    }
    file.ips = IpTable();
  }
  return merged;
}

}  // namespace

std::vector<IpResult> analyze_ips(const ingest::IngestedRoot& root, const std::atomic<bool>* cancel,
                                  IpMode mode) {
  const bool sequential = probe_hdd(root.root);
  std::vector<DatasetCounts> counted =
      sequential ? count_sequential(root, cancel, mode) : count_parallel(root, cancel, mode);

  const auto reader = geoip::GeoReader::open(geoip::embedded_database());
  const geoip::GeoReader* reader_ptr = reader ? &*reader : nullptr;

  std::vector<std::pair<IpKey, IpAggregate>> pairs;
  if (counted.size() == 1) {
    // One file: its table already holds one entry per address, so the source-wide map would only
    // copy it entry by entry (random writes into a table as large as the file's); drain it directly.
    DatasetCounts& only = counted.front();
    pairs.reserve(only.ips.size());
    for (const auto& [key, counts] : only.ips) {
      IpAggregate agg;
      agg.hits = counts.hits;
      agg.noise_hits = counts.noise_hits;
      agg.file_hits.append_new(only.path, counts.hits);
      pairs.emplace_back(key, std::move(agg));
    }
    only.ips = IpTable();
  } else {
    AggregateMap merged = merge_sources(std::move(counted));
    pairs.reserve(merged.size());
    for (auto& [key, agg] : merged) pairs.emplace_back(key, std::move(agg));
  }
  decltype(counted)().swap(counted);

  std::vector<IpResult> results(pairs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pairs.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        results[i] = build_ip_result(reader_ptr, pairs[i].first, std::move(pairs[i].second));
                      }
                    });
  decltype(pairs)().swap(pairs);

  sort_results(results);
  return results;
}

std::vector<IpResult> analyze_ips_entry(const ingest::IngestedRoot& root, const std::atomic<bool>* cancel,
                                        IpMode mode) {
  return analyze_ips(root, cancel, mode);
}

}  // namespace lumora::engine::analysis
