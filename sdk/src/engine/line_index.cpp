// Line index: data start, chunking, per-chunk scan and fingerprint, the sidecar file.
#include "engine/line_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "engine/ingest.hpp"
#include "engine/line_index_kernels.hpp"
#include "platform/blake3.hpp"
#include "platform/cpu.hpp"
#include "platform/fd.hpp"

namespace lumora::engine::ingest {

namespace {

constexpr char kMagic[8] = {'V', 'O', 'V', 'E', 'D', 'A', 'Z', 'U'};
constexpr std::uint64_t kHeaderLen = 24;  // source length, magic, N
constexpr std::uint64_t kRecordLen = 40;  // hash, len

// Bytes hashed and then scanned together, so that the scan reads them from the core's own cache
// (measured best at 256 KiB; at 1 MiB the piece no longer stays in a 1 MiB second-level cache).
constexpr std::size_t kPieceLen = 256 << 10;
// Bytes per newline-finder call: its output fits a small buffer that stays in the first-level cache.
constexpr std::size_t kScanLen = 4096;

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void append_le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
  out.insert(out.end(), b, b + 8);
}

// Position just past the first '\n' at or after `from`, or `size` when there is none.
std::uint64_t past_newline(std::span<const std::uint8_t> bytes, std::uint64_t from) {
  if (from >= bytes.size()) return bytes.size();
  const void* nl = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
  return nl ? std::uint64_t(static_cast<const std::uint8_t*>(nl) - bytes.data()) + 1 : bytes.size();
}

// End of the chunk at c: the first '\n' at or after c + chunk_len when that lies inside the data,
// else the data's end.
std::uint64_t chunk_end(std::uint64_t c, const IndexContext& ctx) {
  const std::uint64_t n = ctx.data.size();
  if (c >= n || ctx.chunk_len >= n - c) return n;
  const std::uint64_t from = c + ctx.chunk_len;
  const void* nl = std::memchr(ctx.data.data() + from, '\n', n - from);
  return nl ? std::uint64_t(static_cast<const std::uint8_t*>(nl) - ctx.data.data()) : n;
}

bool sequential_build(const Dataset& dataset) {
  switch (dataset.hardware_mode) {
    case kHardwareAuto:
      return is_hdd(dataset.path);
    case kHardwareHdd:
      return true;
    default:
      return false;
  }
}

// Reserves room for `count` elements and asks for transparent huge pages on the whole 2 MiB pages
// inside it: a list of tens of megabytes then costs a few dozen page faults instead of one per
// 4 KiB page, and on a virtual machine those faults cost more than writing the list. Only advice.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t count) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  v.reserve(count);
  if (v.capacity() * sizeof(T) < 2 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t end = begin + v.capacity() * sizeof(T);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Where a scan puts its line starts: appended to `offsets`, which is meant to end up holding those
// of `bytes_total` bytes (counted from the first scan that appends to it).
struct OffsetsOut {
  std::vector<std::uint64_t>& offsets;
  std::uint64_t bytes_total;
  std::uint64_t bytes_done = 0;
};

// Grows the capacity towards what the density so far predicts for all of out's bytes, with an
// eighth more, at most doubling it per step. A source of even density so reaches its final size in
// a few steps taken while the list is still short, instead of one doubling (and a copy of the whole
// list) near its end; a dense start cannot reserve far beyond what the data holds. Capacity never
// touched stays unbacked address space.
void reserve_ahead(OffsetsOut& out) {
  std::vector<std::uint64_t>& v = out.offsets;
  if (out.bytes_done == 0 || out.bytes_done >= out.bytes_total) return;
  const double projected = double(v.size()) * double(out.bytes_total) / double(out.bytes_done);
  if (projected <= double(v.capacity())) return;
  const double want = std::min({projected + projected / 8 + 1024, 2 * double(v.capacity()) + 1024,
                                double(out.bytes_total) + 1});  // one line start per byte at most
  reserve_large(v, std::size_t(want));
}

const detail::NewlineKernel& pick_newline_kernel() {
  if (platform::cpu_features().avx2) {
    static constexpr detail::NewlineKernel avx2{"avx2", &detail::find_newlines_avx2};
    return avx2;
  }
  static constexpr detail::NewlineKernel scalar{"scalar", &detail::find_newlines_scalar};
  return scalar;
}

// The chunk at c: its first line start, then the line starts after its newlines, appended to out;
// its fingerprint returned. Each piece is hashed and then scanned while it is still in cache.
ChunkInfo scan_chunk(std::uint64_t c, const IndexContext& ctx, OffsetsOut out) {
  c = std::min<std::uint64_t>(c, ctx.data.size());
  const std::uint64_t end = chunk_end(c, ctx);
  const std::uint64_t len = end - c;
  const std::uint64_t source_len = ctx.start + ctx.data.size();
  const std::uint8_t* bytes = ctx.data.data() + c;
  const detail::NewlineFinder find = detail::newline_kernel().find;

  std::vector<std::uint64_t>& offsets = out.offsets;
  offsets.push_back(ctx.start + c);
  platform::Blake3 hasher;
  std::uint64_t found[kScanLen + detail::kNewlineSlack];
  for (std::uint64_t at = 0; at < len; at += kPieceLen) {
    const std::uint64_t piece = std::min<std::uint64_t>(kPieceLen, len - at);
    hasher.update(bytes + at, piece);
    for (std::uint64_t s = at; s < at + piece; s += kScanLen) {
      const std::size_t block = std::size_t(std::min<std::uint64_t>(kScanLen, at + piece - s));
      const std::size_t k = find(bytes + s, block, ctx.start + c + s, found);
      offsets.insert(offsets.end(), found, found + k);
    }
    out.bytes_done += piece;
    reserve_ahead(out);
  }
  // A '\n' that is the source's last byte starts no line; only the last chunk can end so.
  if (len > 0 && offsets.back() == source_len) offsets.pop_back();

  ChunkInfo info;
  info.hash = hasher.finalize();
  info.len = len;
  return info;
}

std::vector<ChunkIndex> index_chunks_in(tbb::task_arena& arena, std::span<const std::uint64_t> starts,
                                        const IndexContext& ctx) {
  std::vector<ChunkIndex> out(starts.size());
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, starts.size(),
                      [&](std::size_t i) { out[i] = index_chunk(starts[i], ctx); });
  });
  return out;
}

// Asks the kernel to back the whole pages of [from, to) with zeroed memory now, on the calling
// thread, rather than at the first write. Only a hint.
void populate_for_write(std::uintptr_t from, std::uintptr_t to) {
#ifdef MADV_POPULATE_WRITE
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  from = (from + page - 1) & ~(page - 1);
  to &= ~(page - 1);
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}

// The chunks' line starts in chunk order, in one list. Sizing the list is the only serial step:
// its pages are first backed in parallel, then each chunk's list is copied into its own slice and
// released on the arena's threads.
std::vector<std::uint64_t> concatenate(tbb::task_arena& arena, std::vector<ChunkIndex>& parts) {
  std::vector<std::size_t> at(parts.size() + 1, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) at[i + 1] = at[i] + parts[i].offsets.size();
  std::vector<std::uint64_t> offsets;
  reserve_large(offsets, at.back());
  const auto base = reinterpret_cast<std::uintptr_t>(offsets.data());
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
      populate_for_write(base + at[i] * sizeof(std::uint64_t), base + at[i + 1] * sizeof(std::uint64_t));
    });
  });
  offsets.resize(at.back());
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t i) {
      std::vector<std::uint64_t>& part = parts[i].offsets;
      std::copy(part.begin(), part.end(), offsets.begin() + std::ptrdiff_t(at[i]));
      std::vector<std::uint64_t>().swap(part);
    });
  });
  return offsets;
}

// A name for a new file beside the sidecar, unlikely to be taken.
std::string temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random(std::random_device{}());
  const std::uint64_t tag = random() ^ counter.fetch_add(1, std::memory_order_relaxed);
  char name[32];
  std::snprintf(name, sizeof name, ".lmdx-%016llx", static_cast<unsigned long long>(tag));
  return name;
}

// The whole image goes to a new file beside the sidecar, which is then renamed over it: a hard
// link in the sidecar's place keeps its other name's contents, and a crash never leaves a torn
// sidecar. Only a regular file (or nothing) is replaced, so that a planted link, FIFO or folder
// stays as it is. Every failure is left unreported.
void write_sidecar(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  std::filesystem::path temporary;
  platform::Fd fd;
  for (int attempt = 0; attempt < 8 && fd.get() < 0; ++attempt) {
    temporary = path.parent_path() / temporary_name();
    fd = platform::Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0 && errno != EEXIST) return;
  }
  if (fd.get() < 0) return;
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t w = ::write(fd.get(), image.data() + done, image.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += std::size_t(w);
  }
  const bool closed = ::close(fd.release()) == 0;
  if (done != image.size() || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

}  // namespace

const detail::NewlineKernel& detail::newline_kernel() {
  static const NewlineKernel& kernel = pick_newline_kernel();
  return kernel;
}

std::uint64_t LineIndex::size() const {
  if (const auto* owned = std::get_if<0>(&form)) return owned->size();
  return std::get<1>(form).line_count;
}

std::uint64_t LineIndex::at(std::uint64_t k) const {
  if (const auto* owned = std::get_if<0>(&form)) return (*owned)[k];
  const Mapped& m = std::get<1>(form);
  // The load checked that base + 8 * line_count fits in the file, and k < line_count.
  return load_le64(m.file.data() + m.base + 8 * k);
}

std::uint64_t data_start(std::span<const std::uint8_t> source, std::uint64_t skip_lines, bool has_header) {
  std::uint64_t p = 0;
  if (source.size() >= 3 && source[0] == 0xEF && source[1] == 0xBB && source[2] == 0xBF) p = 3;
  for (std::uint64_t i = 0; i < skip_lines && p < source.size(); ++i) p = past_newline(source, p);
  if (has_header) p = past_newline(source, p);
  return p;
}

std::vector<std::uint64_t> chunk_starts(const IndexContext& ctx) {
  std::vector<std::uint64_t> starts;
  const std::uint64_t n = ctx.data.size();
  std::uint64_t s = 0;
  while (s < n) {
    starts.push_back(s);
    const std::uint64_t end = chunk_end(s, ctx);
    if (end == n) break;
    s = end + 1;  // past the '\n' that separates the chunks
  }
  return starts;
}

ChunkIndex index_chunk(std::uint64_t c, const IndexContext& ctx) {
  c = std::min<std::uint64_t>(c, ctx.data.size());
  const std::uint64_t len = chunk_end(c, ctx) - c;
  ChunkIndex out;
  if (len >= 100) reserve_large(out.offsets, len / 100);
  out.info = scan_chunk(c, ctx, OffsetsOut{out.offsets, len});
  return out;
}

std::vector<ChunkIndex> index_chunks_sequential(std::span<const std::uint64_t> starts,
                                                const IndexContext& ctx) {
  std::vector<ChunkIndex> out;
  out.reserve(starts.size());
  for (std::uint64_t c : starts) out.push_back(index_chunk(c, ctx));
  return out;
}

std::vector<ChunkIndex> index_chunks_parallel(std::span<const std::uint64_t> starts, const IndexContext& ctx,
                                              int threads) {
  tbb::task_arena arena(std::max(threads, 1));
  return index_chunks_in(arena, starts, ctx);
}

int parallel_build_threads(std::uint64_t indexed_bytes) {
  const int threads = tbb::this_task_arena::max_concurrency();
  return indexed_bytes > kParallelThreadCapBytes ? std::min(threads, kParallelThreadCap) : threads;
}

std::filesystem::path sidecar_path(const std::filesystem::path& source) {
  std::filesystem::path p = source;
  if (!source.has_filename()) return p.replace_extension("lmdx");
  return p.replace_filename(source.filename().native() + ".lmdx");
}

std::uint64_t max_chunk_count(std::uint64_t source_len, std::uint64_t chunk_len) {
  if (source_len == 0) return 0;
  if (chunk_len >= source_len) return 1;
  return (source_len - 1) / (chunk_len + 1) + 1;
}

std::optional<LoadedSidecar> load_sidecar(const std::filesystem::path& path, std::uint64_t source_len,
                                          std::uint64_t chunk_len) {
  // Non-blocking, so that a FIFO in the sidecar's place cannot stall the open.
  const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto mapped = platform::Mapping::map_file(fd.get());
  if (!mapped) return std::nullopt;
  platform::Mapping file = std::move(mapped).value();

  const std::uint64_t size = file.size();
  const std::uint8_t* b = file.data();
  if (size < 16 || load_le64(b) != source_len) return std::nullopt;

  LoadedSidecar out;
  if (std::memcmp(b + 8, kMagic, sizeof kMagic) == 0) {
    if (size < kHeaderLen + 8) return std::nullopt;
    const std::uint64_t n = load_le64(b + 16);
    // N offsets and the M field must fit; compared by division so that a huge N cannot wrap.
    if (n > (size - kHeaderLen - 8) / 8) return std::nullopt;
    const std::uint64_t records_at = kHeaderLen + 8 * n + 8;
    const std::uint64_t m = load_le64(b + records_at - 8);
    // A larger M is not an error: only the records present whole are read. More records than the
    // source can have chunks are made up, and would size the list from the sidecar alone.
    const std::uint64_t present = std::min(m, (size - records_at) / kRecordLen);
    if (present > max_chunk_count(source_len, chunk_len)) return std::nullopt;
    std::vector<ChunkInfo> chunks(present);
    for (std::uint64_t i = 0; i < present; ++i) {
      const std::uint8_t* r = b + records_at + kRecordLen * i;
      std::memcpy(chunks[i].hash.data(), r, 32);
      chunks[i].len = load_le64(r + 32);
    }
    out.chunks = std::move(chunks);
    out.index.form = LineIndex::Mapped{std::move(file), kHeaderLen, n};
  } else {
    // The old layout: source length, then offsets to the end of the file.
    if (size % 8 != 0) return std::nullopt;
    out.index.form = LineIndex::Mapped{std::move(file), 8, (size - 8) / 8};
  }
  return out;
}

std::vector<std::uint8_t> sidecar_image(std::uint64_t source_len, std::span<const std::uint64_t> offsets,
                                        std::span<const ChunkInfo> chunks) {
  std::vector<std::uint8_t> image;
  reserve_large(image, kHeaderLen + 8 * offsets.size() + 8 + kRecordLen * chunks.size());
  append_le64(image, source_len);
  image.insert(image.end(), std::begin(kMagic), std::end(kMagic));
  append_le64(image, offsets.size());
  if constexpr (std::endian::native == std::endian::little) {
    // The offsets' own bytes already are the file's layout.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(offsets.data());
    image.insert(image.end(), raw, raw + 8 * offsets.size());
  } else {
    for (std::uint64_t o : offsets) append_le64(image, o);
  }
  append_le64(image, chunks.size());
  for (const ChunkInfo& c : chunks) {
    image.insert(image.end(), c.hash.begin(), c.hash.end());
    append_le64(image, c.len);
  }
  return image;
}

IndexOrigin build_line_index(Dataset& dataset, const LineIndexLimits& limits) {
  const std::span<const std::uint8_t> source = dataset.data.bytes();
  const bool large = source.size() >= limits.sidecar_min_source_len;
  const std::filesystem::path sidecar = sidecar_path(dataset.path);

  if (large) {
    if (auto loaded = load_sidecar(sidecar, source.size(), limits.chunk_len)) {
      dataset.line_index = std::move(loaded->index);
      if (loaded->chunks) dataset.chunks = std::move(*loaded->chunks);
      return IndexOrigin::loaded;
    }
  }

  const std::uint64_t p = data_start(source, dataset.skip_lines, dataset.has_header);
  const IndexContext ctx{source.subspan(p), p, limits.chunk_len};
  const std::vector<std::uint64_t> starts = chunk_starts(ctx);
  std::vector<std::uint64_t> offsets;
  std::vector<ChunkInfo> chunks;
  chunks.reserve(starts.size());
  if (sequential_build(dataset)) {
    // One chunk after the other straight into the final list: nothing to concatenate.
    // What the first chunk alone would reserve; the scan then grows it from the density it sees.
    const std::uint64_t n = ctx.data.size();
    if (n >= 100) reserve_large(offsets, std::min(n, ctx.chunk_len) / 100);
    OffsetsOut out{offsets, n};
    for (std::uint64_t c : starts) {
      chunks.push_back(scan_chunk(c, ctx, out));
      out.bytes_done += chunks.back().len;
    }
  } else {
    tbb::task_arena arena(std::max(parallel_build_threads(ctx.data.size()), 1));
    std::vector<ChunkIndex> parts = index_chunks_in(arena, starts, ctx);
    for (const ChunkIndex& part : parts) chunks.push_back(part.info);
    offsets = concatenate(arena, parts);
  }

  if (large) write_sidecar(sidecar, sidecar_image(source.size(), offsets, chunks));
  dataset.line_index.form = std::move(offsets);
  dataset.chunks = std::move(chunks);
  return IndexOrigin::built;
}

void build_line_index(Dataset& dataset) { build_line_index(dataset, LineIndexLimits{}); }

}  // namespace lumora::engine::ingest
