// The baseline of the scan benchmarks: a plain multi-threaded read of a file's mapped bytes, so
// the scan's throughput can be given as a share of what memory delivers.
//
// usage: lumora-bench-memread FILE [RUNS]   prints the median GB/s over RUNS (default 5).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "memory_read.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(map);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<double> rates;
  std::atomic<std::uint64_t> sink{0};
  for (int r = 0; r < runs; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const std::size_t begin = size * t / threads, end = size * (t + 1) / threads;
        sink += memory_read(bytes + begin, end - begin);
      });
    }
    for (auto& th : pool) th.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(static_cast<double>(size) / s / 1e9);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("memread %.3f GB/s (median of %d, %u threads, checksum %llu)\n", rates[rates.size() / 2], runs,
              threads, static_cast<unsigned long long>(sink.load() & 0xff));
  ::munmap(map, size);
  return 0;
}
