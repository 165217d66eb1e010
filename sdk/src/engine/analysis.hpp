// IP analysis: the datasets of one source become the source's ranked list of addresses.
//
// Input: an `IngestedRoot` (borrowed for the call; bytes are read only through `Dataset::bytes()`),
// an optional cancel flag that is only read (relaxed loads, before each file and each chunk), and
// the `IpMode` passed to the extractor. Output: one `IpResult` per distinct address, sorted by
// `count` descending (equal counts in no defined order), each with its country from the embedded
// database and its 50 largest per-file counts.
//
// Files are scanned in chunks that tile them exactly: 64 MiB on the global worker pool
// (solid-state), 128 MiB on `hdd_pool`, a process-wide pool of exactly 3 threads (hard disk).
// A file's counts are those of one extractor pass over the whole file, whatever the chunk length:
// an address across a chunk edge is counted once, whole (see ChunkEdge).
// A source on a rotating disk has its files analysed one after another, any other in parallel.
//
// Errors: none. A cancelled call returns what it gathered. The one exception: when `hdd_pool`
// cannot be created the message "[LUMORA] No se pudo crear el pool HDD de 3 hilos" goes to stderr
// and `WorkStopped` is thrown, ending the calling task (nothing is returned in that case).
//
// Thread-safety: calls share nothing but the pools and the read-only database; run any number at
// once. Returned records own their data; country texts view the embedded database (process
// lifetime); path texts are shared between the records that name the same file.
#pragma once

#include <atomic>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ioc.hpp"
#include "engine/geoip.hpp"
#include "engine/ingest.hpp"

namespace lumora::engine::analysis {

using analytics::ioc::IpCounts;
using analytics::ioc::IpKey;
using analytics::ioc::IpKeyHash;
using analytics::ioc::IpMode;
using analytics::ioc::IpTable;

inline constexpr std::size_t kSsdChunkLength = 67'108'864;   // 64 MiB
inline constexpr std::size_t kHddChunkLength = 134'217'728;  // 128 MiB
inline constexpr std::size_t kTopFilesLimit = 50;
inline constexpr std::string_view kHddPoolStop = "[LUMORA] No se pudo crear el pool HDD de 3 hilos";

// Thrown only when the 3-thread pool cannot be created: an orderly stop of the calling task.
class WorkStopped : public std::exception {
 public:
  const char* what() const noexcept override { return kHddPoolStop.data(); }
};

// A file's path text, shared by every record that names the file: one allocation per file rather
// than one per address and file.
class PathText {
 public:
  PathText() : text_(empty_text()) {}
  explicit PathText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  explicit PathText(const char* text) : PathText(std::string(text)) {}
  const std::string& str() const { return *text_; }
  std::string_view view() const { return *text_; }
  friend bool operator==(const PathText& a, const PathText& b) { return a.view() == b.view(); }
  friend bool operator==(const PathText& a, std::string_view b) { return a.view() == b; }

 private:
  static const std::shared_ptr<const std::string>& empty_text();
  std::shared_ptr<const std::string> text_;
};

// The result of one analysed file.
struct DatasetCounts {
  PathText path;  // the dataset's path, invalid sequences replaced by U+FFFD
  IpTable ips;
};

// One (file, hits) pair of an address.
struct FileHit {
  PathText path;
  std::uint64_t count = 0;
};

// The hits of one address per file path, in insertion order. Almost every address is seen in one
// file, so one entry lives inline; more spill to the heap. (Kept lean: a source-wide map holds one
// of these per distinct address.)
class FileHits {
 public:
  FileHits() noexcept {}
  ~FileHits();
  FileHits(FileHits&& other) noexcept;
  FileHits& operator=(FileHits&& other) noexcept;
  FileHits(const FileHits&) = delete;
  FileHits& operator=(const FileHits&) = delete;

  // Adds `count` to the entry for `path`, inserting it (as 0) when missing.
  void add(const PathText& path, std::uint64_t count);
  // Appends a new entry without looking for an existing one: only for a path not yet present.
  void append_new(const PathText& path, std::uint64_t count);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  FileHit* begin() { return data(); }
  FileHit* end() { return data() + size_; }
  const FileHit* begin() const { return data(); }
  const FileHit* end() const { return data() + size_; }

 private:
  FileHit* data() { return capacity_ <= 1 ? &inline_ : heap_; }
  const FileHit* data() const { return capacity_ <= 1 ? &inline_ : heap_; }
  void grow();
  void destroy();

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;  // 1: the inline slot is used
  union {
    FileHit inline_;
    FileHit* heap_;
  };
};

struct IpAggregate {
  std::uint64_t hits = 0;
  std::uint64_t noise_hits = 0;
  FileHits file_hits;  // hits of this address per file (noise hits included)
};

using AggregateMap = boost::unordered_flat_map<IpKey, IpAggregate, IpKeyHash>;

struct FileCount {
  PathText path;
  std::uint64_t count = 0;
};

struct IpResult {
  std::string ip;
  std::uint64_t count = 0;
  std::optional<std::string_view> country_code;  // views into the embedded database
  std::optional<std::string_view> country_name;
  bool is_noise = false;
  std::vector<FileCount> top_files;  // at most 50, count descending
};

// Tuning for tests: chunk lengths (0 = the defaults above). Not for production use.
struct ChunkLengths {
  std::size_t ssd = kSsdChunkLength;
  std::size_t hdd = kHddChunkLength;
};
void set_chunk_lengths_for_testing(ChunkLengths lengths);
// Forces the storage probe's answer (nothing = ask the system again).
void set_is_hdd_for_testing(std::optional<bool> answer);
// Replaces the extractor that `analyze_dataset` selects (null = select as usual).
void set_extractor_for_testing(std::shared_ptr<const analytics::ioc::IpExtractor> extractor);

// The public entry: forwards to `analyze_ips`.
std::vector<IpResult> analyze_ips_entry(const ingest::IngestedRoot& root, const std::atomic<bool>* cancel,
                                        IpMode mode);
std::vector<IpResult> analyze_ips(const ingest::IngestedRoot& root, const std::atomic<bool>* cancel,
                                  IpMode mode);

// The per-IP map of one file: empty when the file is empty or every chunk saw the flag set.
IpTable analyze_dataset(const ingest::Dataset& dataset, const std::atomic<bool>* cancel, IpMode mode);
// Per-file task of the parallel path: nothing when the flag is set as it starts.
std::optional<DatasetCounts> count_dataset(const ingest::Dataset& dataset, const std::atomic<bool>* cancel,
                                           IpMode mode);

// What one chunk scan sees besides its start.
struct ChunkScan {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;        // the whole file's length
  std::size_t chunk_length = 0;  // L
  const analytics::ioc::IpExtractor* extractor = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  IpMode mode = analytics::ioc::kModeBoth;
  // When open (>= 0): the file `data` maps, whose bytes are then read with pread, a window at a
  // time, into a small buffer of the worker's instead of through the mapping (which still serves
  // the rare candidate longer than a window's margins). Bytes past a shortened file's end read as
  // zeros, as through the mapping.
  int fd = -1;
};

// What the scan of one chunk leaves to the pass over the chunk edges. A chunk counts the addresses
// whose trigger lies in it, as one pass over the whole file finds them: it reads before its start
// and past its end as a candidate needs, and noise windows end only at the file's ends. Its scan
// begins at `settled`, the first position from which a fresh pass finds what the whole pass does
// (ioc::fresh_start); the triggers before that wait for the state the chunk before ends in.
struct ChunkEdge {
  bool scanned = false;                 // false: the cancel flag kept the chunk from its scan
  std::size_t settled = 0;              // [start, settled) is left to settle_edges
  analytics::ioc::PassState end_state;  // where the whole pass stands at the chunk's end
                                        // (known when settled lies below that end)
};
IpTable scan_chunk(const ChunkScan& scan, std::size_t start, ChunkEdge& edge);
// Adds the triggers each chunk left to its edge, in file order, each run from the state the chunk
// before ends in. After a chunk the flag kept from its scan that state is unknown and the edge is
// left out: a cancelled sweep misses those hits but never counts a piece of an address.
void settle_edges(const ChunkScan& scan, std::span<const std::size_t> starts,
                  std::span<const ChunkEdge> edges, IpTable& table);
// The file's table from its chunks (every start, in order), scanned one after another on the
// calling thread, edges settled.
IpTable fold_chunks(const ChunkScan& scan, std::span<const std::size_t> starts);
IpTable merge_ip_counts(IpTable into, IpTable from);

// Consumes the aggregate (its path texts move into `top_files`).
IpResult build_ip_result(const geoip::GeoReader* reader, const IpKey& key, IpAggregate&& aggregate);
bool skip_geoip(const IpKey& key);
void sort_results(std::vector<IpResult>& results);

// Stable sort by count, descending, then cut to 50.
void sort_and_cut_top_files(std::vector<FileCount>& files);

// The path's text with invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace lumora::engine::analysis
