// Line index: data start, chunking, per-chunk scan and fingerprint, the sidecar file.
#include "engine/line_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ingest.hpp"
#include "platform/blake3.hpp"

namespace lumora::engine::ingest {

namespace {

constexpr char kMagic[8] = {'V', 'O', 'V', 'E', 'D', 'A', 'Z', 'U'};
constexpr std::uint64_t kHeaderLen = 24;  // source length, magic, N
constexpr std::uint64_t kRecordLen = 40;  // hash, len

// Bytes hashed and then scanned together, so that the scan reads them from cache.
constexpr std::size_t kPieceLen = 1 << 20;

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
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

// Create or truncate, then the whole image; every failure is left unreported. Links are not
// followed and only a regular file is written, so a planted link or FIFO cannot redirect or
// stall the write.
void write_sidecar(const std::filesystem::path& path, std::span<const std::uint8_t> image) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0) {
    std::size_t done = 0;
    while (done < image.size()) {
      const ssize_t w = ::write(fd, image.data() + done, image.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += std::size_t(w);
    }
  }
  ::close(fd);
}

}  // namespace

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
  const std::uint64_t end = chunk_end(c, ctx);
  const std::uint64_t len = end - c;
  const std::uint64_t source_len = ctx.start + ctx.data.size();
  const std::uint8_t* bytes = ctx.data.data() + c;

  ChunkIndex out;
  if (len >= 100) out.offsets.reserve(len / 100);
  out.offsets.push_back(ctx.start + c);
  platform::Blake3 hasher;
  for (std::uint64_t at = 0; at < len; at += kPieceLen) {
    const std::uint64_t piece = std::min<std::uint64_t>(kPieceLen, len - at);
    hasher.update(bytes + at, piece);
    const std::uint8_t* p = bytes + at;
    const std::uint8_t* const stop = p + piece;
    while (p < stop) {
      const auto* nl = static_cast<const std::uint8_t*>(std::memchr(p, '\n', std::size_t(stop - p)));
      if (nl == nullptr) break;
      const std::uint64_t line_start = ctx.start + c + std::uint64_t(nl - bytes) + 1;
      if (line_start < source_len) out.offsets.push_back(line_start);
      p = nl + 1;
    }
  }
  out.info.hash = hasher.finalize();
  out.info.len = len;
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
  std::vector<ChunkIndex> out(starts.size());
  tbb::task_arena arena(std::max(threads, 1));
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, starts.size(),
                      [&](std::size_t i) { out[i] = index_chunk(starts[i], ctx); });
  });
  return out;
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

std::optional<LoadedSidecar> load_sidecar(const std::filesystem::path& path, std::uint64_t source_len) {
  // Non-blocking, so that a FIFO in the sidecar's place cannot stall the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto mapped = platform::Mapping::map_file(fd);
  ::close(fd);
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
    // A larger M is not an error: only the records present whole are read.
    const std::uint64_t present = std::min(m, (size - records_at) / kRecordLen);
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
  std::vector<std::uint8_t> image(kHeaderLen + 8 * offsets.size() + 8 + kRecordLen * chunks.size());
  std::uint8_t* p = image.data();
  store_le64(p, source_len);
  std::memcpy(p + 8, kMagic, sizeof kMagic);
  store_le64(p + 16, offsets.size());
  p += kHeaderLen;
  for (std::uint64_t o : offsets) {
    store_le64(p, o);
    p += 8;
  }
  store_le64(p, chunks.size());
  p += 8;
  for (const ChunkInfo& c : chunks) {
    std::memcpy(p, c.hash.data(), 32);
    store_le64(p + 32, c.len);
    p += kRecordLen;
  }
  return image;
}

IndexOrigin build_line_index(Dataset& dataset, const LineIndexLimits& limits) {
  const std::span<const std::uint8_t> source = dataset.data.bytes();
  const bool large = source.size() >= limits.sidecar_min_source_len;
  const std::filesystem::path sidecar = sidecar_path(dataset.path);

  if (large) {
    if (auto loaded = load_sidecar(sidecar, source.size())) {
      dataset.line_index = std::move(loaded->index);
      if (loaded->chunks) dataset.chunks = std::move(*loaded->chunks);
      return IndexOrigin::loaded;
    }
  }

  const std::uint64_t p = data_start(source, dataset.skip_lines, dataset.has_header);
  const IndexContext ctx{source.subspan(p), p, limits.chunk_len};
  const std::vector<std::uint64_t> starts = chunk_starts(ctx);
  std::vector<ChunkIndex> parts;
  if (sequential_build(dataset)) {
    parts = index_chunks_sequential(starts, ctx);
  } else {
    parts = index_chunks_parallel(starts, ctx, parallel_build_threads(ctx.data.size()));
  }

  std::size_t total = 0;
  for (const ChunkIndex& part : parts) total += part.offsets.size();
  std::vector<std::uint64_t> offsets;
  offsets.reserve(total);
  std::vector<ChunkInfo> chunks;
  chunks.reserve(parts.size());
  for (ChunkIndex& part : parts) {
    offsets.insert(offsets.end(), part.offsets.begin(), part.offsets.end());
    std::vector<std::uint64_t>().swap(part.offsets);
    chunks.push_back(part.info);
  }

  if (large) write_sidecar(sidecar, sidecar_image(source.size(), offsets, chunks));
  dataset.line_index.form = std::move(offsets);
  dataset.chunks = std::move(chunks);
  return IndexOrigin::built;
}

void build_line_index(Dataset& dataset) { build_line_index(dataset, LineIndexLimits{}); }

}  // namespace lumora::engine::ingest
