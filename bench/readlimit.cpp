// The read limit of a whole-file scan: THREADS threads each pread 256 KiB pieces of their share of
// the file into one reused buffer and scan it (a count of '.' bytes, compiled for AVX2). No
// extractor can deliver more than this; lumora-scan's throughput is given as a share of it.
//
// usage: lumora-bench-readlimit FILE [RUNS] [THREADS] [PIECE_KIB]
//   prints the median GB/s over RUNS (default 5) with 8 threads and 256 KiB pieces by default, and
//   the '.' count, which must be the same in every run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The compiler vectorises this loop for AVX2: 32 bytes compared per instruction.
__attribute__((target("avx2"))) std::uint64_t count_dots(const std::uint8_t* data, std::size_t n) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += data[i] == '.';
  return count;
}

// One thread's share [begin, end), read piece by piece into `buffer`.
std::uint64_t scan_share(int fd, std::size_t begin, std::size_t end, std::uint8_t* buffer,
                         std::size_t piece) {
  std::uint64_t dots = 0;
  for (std::size_t at = begin; at < end;) {
    const ssize_t got = ::pread(fd, buffer, std::min(piece, end - at), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::perror("pread");
      std::exit(1);
    }
    dots += count_dots(buffer, static_cast<std::size_t>(got));
    at += static_cast<std::size_t>(got);
  }
  return dots;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS] [THREADS] [PIECE_KIB]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 8;
  const std::size_t piece = (argc > 4 ? static_cast<std::size_t>(std::atoi(argv[4])) : 256) << 10;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0 || runs <= 0 || threads == 0 || piece == 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  // The buffers are made and touched once, before timing: a scan reuses its buffers.
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
  for (unsigned t = 0; t < threads; ++t) {
    buffers.emplace_back(new std::uint8_t[piece]);
    std::fill_n(buffers.back().get(), piece, 0);
  }
  std::vector<double> rates;
  std::uint64_t dots_seen = 0;
  for (int r = 0; r < runs; ++r) {
    std::atomic<std::uint64_t> dots{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        dots += scan_share(fd, size * t / threads, size * (t + 1) / threads, buffers[t].get(), piece);
      });
    }
    for (auto& th : pool) th.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(static_cast<double>(size) / s / 1e9);
    if (r > 0 && dots.load() != dots_seen) {
      std::fprintf(stderr, "readlimit: the '.' count changed between runs\n");
      return 1;
    }
    dots_seen = dots.load();
  }
  std::sort(rates.begin(), rates.end());
  std::printf("read limit %.3f GB/s (median of %d; %u threads, %zu KiB pread pieces, AVX2 scan; %llu dots)\n",
              rates[rates.size() / 2], runs, threads, piece >> 10,
              static_cast<unsigned long long>(dots_seen));
  ::close(fd);
  return 0;
}
