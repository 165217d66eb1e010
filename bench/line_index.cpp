// Line-index build throughput on a 1 GiB file against a plain memory read of the same mapped bytes,
// measured in the same run. Usage: lumora-bench-line_index [--random] [FILE] [RUNS]; without FILE a
// file of seeded random lines (about 100 bytes each), or with --random of seeded random bytes (a
// newline every 256 bytes on average), is made in the temporary folder and removed afterwards.
// Prints medians and checks the line count against a plain newline count.
#include "engine/line_index.hpp"

#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/ingest.hpp"
#include "engine/line_index_kernels.hpp"
#include "memory_read.hpp"

namespace {

namespace fs = std::filesystem;
namespace ingest = lumora::engine::ingest;
using Clock = std::chrono::steady_clock;

// Takes the vector by value so sorting leaves the caller's order alone; for an even count it
// returns the upper of the two middle values, e.g. index 2 of 4 runs. Every caller passes at least
// one value, since runs is at least 1 and the sidecar rows are printed only when filled.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes exactly `size` bytes in batches of at least 1 MiB, seeded with 7 so every run makes the
// same file. Line mode writes lines of 40 to 159 bytes (39 to 158 characters from ' ' to '}', then
// '\n'), about 100 on average. Random mode appends 8 bytes per draw, so any byte, '\n' included,
// turns up about once in 256.
bool make_file(const fs::path& path, std::size_t size, bool random_bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::mt19937_64 rng(7);
  std::string buf;
  std::size_t done = 0;
  while (done < size) {
    buf.clear();
    while (buf.size() < (1 << 20)) {
      if (random_bytes) {
        const std::uint64_t r = rng();
        buf.append(reinterpret_cast<const char*>(&r), sizeof r);
        continue;
      }
      const std::size_t len = 40 + rng() % 120;
      for (std::size_t i = 0; i + 1 < len; ++i) buf += char(' ' + rng() % 94);
      buf += '\n';
    }
    // Only the last batch is cut short here, possibly mid-line, so the file need not end in '\n';
    // the expected count below allows for that.
    const std::size_t n = std::min(buf.size(), size - done);
    std::fwrite(buf.data(), 1, n, f);
    done += n;
  }
  // Written back before timing: reads of pages still under writeback are far slower.
  const bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

// If the open or the mapping fails, `data` stays empty; main treats a size of 0 as unreadable.
ingest::Dataset open_dataset(const fs::path& path, ingest::HardwareMode mode) {
  ingest::Dataset d;
  d.path = path;
  d.has_header = false;
  d.hardware_mode = mode;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (auto m = lumora::platform::Mapping::map_file(fd)) d.data = std::move(m).value();
    ::close(fd);
  }
  return d;
}

// Each 64 MiB slice read by one task of the global pool.
std::uint64_t parallel_read(const std::uint8_t* bytes, std::size_t size) {
  // The slice count rounds up, e.g. 100 MiB gives 2 slices, the second of 36 MiB through the min
  // below. A grain of 1 lets each slice be its own task.
  const std::size_t slice = 64u << 20;
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, (size + slice - 1) / slice, 1), std::uint64_t(0),
      [&](const tbb::blocked_range<std::size_t>& rg, std::uint64_t acc) {
        for (std::size_t i = rg.begin(); i < rg.end(); ++i)
          acc += memory_read(bytes + i * slice, std::min(slice, size - i * slice));
        return acc;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
}

}  // namespace

int main(int argc, char** argv) {
  // `--random` is recognised only as the first argument; shifting argc and argv past it leaves
  // FILE and RUNS at the same positions as without it.
  const bool random_bytes = argc > 1 && std::strcmp(argv[1], "--random") == 0;
  if (random_bytes) {
    --argc;
    ++argv;
  }
  fs::path path = argc > 1 ? argv[1] : "";
  // A missing or non-numeric RUNS makes atoi return 0, which is raised to 1.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool made = false;
  if (path.empty()) {
    // The pid in the name keeps runs started at the same time from sharing one file.
    path = fs::temp_directory_path() / ("lumora_bench_line_index_" + std::to_string(::getpid()) + ".log");
    if (!make_file(path, std::size_t(1) << 30, random_bytes)) return 1;
    made = true;
  }
  const fs::path sidecar = ingest::sidecar_path(path);
  // A sidecar that already existed is left in place, and its timing rows are skipped; only one
  // made by this run is removed.
  const bool had_sidecar = fs::exists(sidecar);

  // Stays mapped for the whole run, both for the reference reads and for the final newline count.
  ingest::Dataset probe = open_dataset(path, ingest::kHardwareSsd);
  const std::uint8_t* bytes = probe.data.data();
  const std::size_t size = probe.data.size();
  if (size == 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const int threads = tbb::this_task_arena::max_concurrency();
  // Used by the builds reported as having no sidecar; its second field is the largest 64-bit
  // value.
  const ingest::LineIndexLimits no_sidecar{ingest::kChunkLen, ~std::uint64_t(0)};

  // Every read folds into `sink`, whose low bit is printed, so that no read can be dropped.
  std::uint64_t sink = memory_read(bytes, size);  // warm the page cache
  std::vector<double> read1, readp, readf, par, seq, par_write, load;
  std::uint64_t lines_par = 0, lines_seq = 0, lines_load = 0;
  for (int r = 0; r < runs; ++r) {
    read1.push_back(seconds([&] { sink += memory_read(bytes, size); }));
    readp.push_back(seconds([&] { sink += parallel_read(bytes, size); }));
    {
      // What every build pays first: the pages of a new mapping, touched for the first time.
      ingest::Dataset fresh = open_dataset(path, ingest::kHardwareSsd);
      readf.push_back(seconds([&] { sink += parallel_read(fresh.data.data(), fresh.data.size()); }));
    }
    {
      ingest::Dataset d = open_dataset(path, ingest::kHardwareSsd);
      // SSD mode is the build reported as parallel, HDD mode the one reported as sequential; each
      // gets a fresh mapping.
      par.push_back(seconds([&] { ingest::build_line_index(d, no_sidecar); }));
      lines_par = d.line_index.size();
    }
    {
      ingest::Dataset d = open_dataset(path, ingest::kHardwareHdd);
      seq.push_back(seconds([&] { ingest::build_line_index(d, no_sidecar); }));
      lines_seq = d.line_index.size();
    }
    if (!had_sidecar) {
      // Removes the sidecar left by the previous round, so that every timed build also writes one
      // and `again` then loads it.
      fs::remove(sidecar);
      ingest::Dataset d = open_dataset(path, ingest::kHardwareSsd);
      par_write.push_back(seconds([&] { ingest::build_line_index(d); }));
      ingest::Dataset again = open_dataset(path, ingest::kHardwareSsd);
      load.push_back(seconds([&] { ingest::build_line_index(again); }));
      // Counted only if the index came back mapped; otherwise 0, which fails the check below.
      lines_load = again.line_index.is_mapped() ? again.line_index.size() : 0;
    }
  }
  const std::uint64_t newlines = std::uint64_t(std::count(bytes, bytes + size, '\n'));
  // Line starts are newlines plus one, less one if the file ends in '\n'. For example, "a\nb\n"
  // gives 2 - 1 + 1 = 2 and "a\nb" gives 1 + 1 = 2.
  const std::uint64_t want = newlines - (size > 0 && bytes[size - 1] == '\n' ? 1 : 0) + 1;

  const double gb = double(size) / 1e9;
  std::printf("%s: %zu bytes, %d threads, newline finder %s, median of %d runs (checksum %llu)\n",
              made ? (random_bytes ? "random bytes" : "random lines") : path.c_str(), size, threads,
              ingest::detail::newline_kernel().name, runs, static_cast<unsigned long long>(sink & 1));
  std::printf("memory read, 1 thread:        %.3f s  %6.2f GB/s\n", median(read1), gb / median(read1));
  std::printf("memory read, %d threads:       %.3f s  %6.2f GB/s\n", threads, median(readp),
              gb / median(readp));
  std::printf("memory read, %d threads, new mapping: %.3f s  %6.2f GB/s\n", threads, median(readf),
              gb / median(readf));
  // Each ratio is read time over build time, so 0.80 means the build runs at 80% of the read's
  // rate.
  std::printf(
      "build, parallel (no sidecar): %.3f s  %6.2f GB/s  = %.2f of the parallel read, %.2f of it on a new "
      "mapping\n",
      median(par), gb / median(par), median(readp) / median(par), median(readf) / median(par));
  std::printf("build, sequential:            %.3f s  %6.2f GB/s  = %.2f of the 1-thread read\n", median(seq),
              gb / median(seq), median(read1) / median(seq));
  if (!par_write.empty()) {
    std::printf("build + sidecar write:        %.3f s  %6.2f GB/s\n", median(par_write),
                gb / median(par_write));
    std::printf("load from sidecar:            %.6f s\n", median(load));
    fs::remove(sidecar);
  }
  // The sidecar load is checked only when its rows ran; any mismatch makes the exit status 1.
  const bool counts_ok = lines_par == want && lines_seq == want && (par_write.empty() || lines_load == want);
  std::printf("line starts %llu, expected %llu: %s\n", static_cast<unsigned long long>(lines_par),
              static_cast<unsigned long long>(want), counts_ok ? "ok" : "MISMATCH");
  if (made) fs::remove(path);
  return counts_ok ? 0 : 1;
}
