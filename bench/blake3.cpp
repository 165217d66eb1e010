// BLAKE3 throughput, single-threaded, against `b3sum --num-threads 1` on the same file in the same
// run. Usage: lumora-bench-blake3 [FILE] [RUNS]; without FILE a 1 GiB file of seeded random bytes is
// made in the temporary folder (and removed afterwards). Prints the median of RUNS runs of each and
// checks that both give the same digest. A last figure hashes a buffer that stays in the cache: the
// kernel's own speed, apart from what memory can deliver. LUMORA_FORCE_KERNEL picks the kernel.
#include "platform/blake3.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "memory_read.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the baseline's reads from being dropped.
volatile std::uint64_t read_sink;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string hex(const lumora::platform::Blake3::Digest& d) {
  std::string s;
  char b[3];
  for (auto x : d) {
    std::snprintf(b, sizeof b, "%02x", x);
    s += b;
  }
  return s;
}

bool make_file(const std::string& path, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::mt19937_64 rng(42);
  std::vector<std::uint64_t> buf(1 << 17);
  for (std::size_t done = 0; done < size; done += buf.size() * 8) {
    for (auto& w : buf) w = rng();
    std::fwrite(buf.data(), 1, std::min(buf.size() * 8, size - done), f);
  }
  // Written back before timing: reads of pages still under writeback are far slower.
  const bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  bool made = false;
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() / ("lumora_bench_blake3_" + std::to_string(::getpid())))
               .string();
    if (!make_file(path, std::size_t(1) << 30)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    made = true;
  }
  std::vector<double> ours, theirs, hot, read;
  // Maps the file, pre-loaded or not, and hands its bytes to f; does nothing when it cannot be read.
  std::size_t size = 0;
  auto with_mapping = [&](bool populate, auto&& f) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    size = std::size_t(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    f(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map), size));
    ::munmap(map, size);
  };
  auto seconds = [](auto&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };

  std::string our_hex, their_hex;
  const std::string cmd = "b3sum --num-threads 1 --no-names '" + path + "'";
  for (int r = 0; r < runs; ++r) {
    // Ours does what b3sum does for a file: open, map without pre-loading, hash, unmap.
    ours.push_back(seconds([&] {
      with_mapping(false, [&](std::span<const std::uint8_t> bytes) {
        our_hex = hex(lumora::platform::blake3(bytes));
      });
    }));
    theirs.push_back(seconds([&] {
      if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[128] = {};
        if (std::fgets(buf, sizeof buf, p)) their_hex.assign(buf, 64);
        ::pclose(p);
      }
    }));
    // Each on a fresh pre-loaded mapping, read once: the first pass over a mapping is the slow one.
    with_mapping(true, [&](std::span<const std::uint8_t> bytes) {
      read.push_back(seconds([&] { read_sink = memory_read(bytes.data(), bytes.size()); }));
    });
    with_mapping(true, [&](std::span<const std::uint8_t> bytes) {
      hot.push_back(seconds([&] { lumora::platform::blake3(bytes); }));
    });
  }
  if (our_hex.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  // 256 KiB fit the second-level cache. One byte more, so that the hasher, which keeps back the last
  // chunk, hands all 256 whole chunks to the kernel as it does inside a large file (a batch of 255
  // would leave its last few to the narrower kernels); the tree above them is hashed too.
  std::vector<std::uint8_t> warm(256 * 1024 + 1);
  std::mt19937_64 rng(7);
  for (auto& b : warm) b = std::uint8_t(rng());
  std::vector<double> cached;
  constexpr int kCachedRepeats = 64;
  for (int r = 0; r < std::max(runs, 5); ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCachedRepeats; ++i) warm[0] = lumora::platform::blake3(warm)[0];
    cached.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double gb = double(size) / 1e9;
  std::printf("kernel %s, %zu bytes, median of %d runs\n",
              lumora::platform::blake3_detail::selected_kernel().name, size, runs);
  std::printf("lumora blake3: %.3f s  %.2f GB/s (open, map, hash, unmap)\n", median(ours), gb / median(ours));
  std::printf("lumora blake3 over a pre-loaded mapping: %.3f s  %.2f GB/s\n", median(hot), gb / median(hot));
  std::printf("memory read of a pre-loaded mapping (baseline): %.3f s  %.2f GB/s\n", median(read),
              gb / median(read));
  std::printf("lumora blake3 over 256 KiB in cache: %.2f GB/s\n",
              double(warm.size()) * kCachedRepeats / 1e9 / median(cached));
  if (their_hex.empty()) {
    std::printf("b3sum: not available\n");
  } else {
    std::printf("b3sum -t1:     %.3f s  %.2f GB/s (process start included)\n", median(theirs),
                gb / median(theirs));
    std::printf("ratio lumora/b3sum throughput: %.2f\n", median(theirs) / median(ours));
    std::printf("digests %s\n", our_hex == their_hex ? "agree" : "DIFFER");
  }
  if (made) std::filesystem::remove(path);
  return our_hex == their_hex || their_hex.empty() ? 0 : 1;
}
