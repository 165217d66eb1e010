// Substring scanner throughput: every scanner this processor supports against glibc memmem
// looping over all (overlapping) matches, on one mapped corpus, in the same run.
//   lumora-bench-lumscan CORPUS [--runs N] [NEEDLE...]
// Prints the plain memory read of the corpus, then, per needle, the median GB/s of each implementation over N
// runs and its ratio to memmem (to the scalar scanner for the case-insensitive rows, which memmem cannot do).
// Every implementation's match count is checked against memmem's; a mismatch ends with status 1.
#include "analytics/lumscan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memory_read.hpp"
#include "platform/cpu.hpp"
#include "platform/mapping.hpp"

namespace {

namespace lumscan = lumora::analytics::lumscan;
using Clock = std::chrono::steady_clock;

// The median time over the runs, together with the match count of the last run.
struct Timed {
  double median_seconds;
  std::uint64_t count;
};

// Only the last run's count is returned; runs is at least 1, so `seconds` is never empty.
Timed time_runs(int runs, const std::function<std::uint64_t()>& fn) {
  std::vector<double> seconds;
  std::uint64_t count = 0;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    count = fn();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds[seconds.size() / 2], count};
}

// Resumes one byte past each hit, so overlapping matches are counted: "aa" in "aaaa" gives 3, the
// same rule the scanners are checked against.
std::uint64_t memmem_count(const std::uint8_t* hay, std::size_t n, const std::string& needle) {
  std::uint64_t count = 0;
  const auto* p = reinterpret_cast<const char*>(hay);
  const char* const end = p + n;
  while (p < end) {
    const void* hit = memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
    if (hit == nullptr) break;
    ++count;
    p = static_cast<const char*>(hit) + 1;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: lumora-bench-lumscan CORPUS [--runs N] [NEEDLE...]\n", stderr);
    return 2;
  }
  int runs = 5;
  std::vector<std::string> needles;
  // Any argument other than `--runs` with a value after it is taken as a needle, including a
  // trailing `--runs`; a runs value below 1 is raised to 1.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      needles.emplace_back(argv[i]);
    }
  }
  if (needles.empty()) needles = {"Failed password", "sshd[", "2001:db8:", "GET /", "xyzzy", "Q"};

  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  auto mapped = lumora::platform::Mapping::map_file(fd);
  close(fd);
  if (!mapped) {
    std::fprintf(stderr, "%s\n", mapped.error().text().c_str());
    return 1;
  }
  const auto hay = mapped.value().bytes();
  // Fault every page in once so that no implementation pays for the first touch.
  volatile std::uint8_t sink = 0;
  // Reads one byte every 4096 bytes; `volatile` keeps the loop from being removed.
  for (std::size_t i = 0; i < hay.size(); i += 4096) sink = sink + hay[i];

  // The scalar scanner always comes first, which makes it the baseline of the case-insensitive
  // rows below; the vector scanners are added only when the CPU reports their features.
  std::vector<std::shared_ptr<const lumscan::SubstringScanner>> scanners{
      std::make_shared<lumscan::ScalarScanner>()};
  const auto& cpu = lumora::platform::cpu_features_detected();
  if (cpu.avx) scanners.push_back(std::make_shared<lumscan::AvxScanner>());
  if (cpu.avx2) scanners.push_back(std::make_shared<lumscan::Avx2Scanner>());
  if (cpu.avx512f) scanners.push_back(std::make_shared<lumscan::Avx512Scanner>());

  const double gb = static_cast<double>(hay.size()) / 1e9;
  std::printf("corpus %s: %.3f GB, %d runs per figure (median)\n", argv[1], gb, runs);
  const Timed read = time_runs(runs, [&] { return memory_read(hay.data(), hay.size()); });
  std::printf("memory read: %.2f GB/s\n", gb / read.median_seconds);
  std::printf("%-18s %-3s %-8s %12s %9s %8s\n", "needle", "ci", "impl", "matches", "GB/s", "ratio");
  bool ok = true;
  for (const auto& needle : needles) {
    const std::span<const std::uint8_t> nd(reinterpret_cast<const std::uint8_t*>(needle.data()),
                                           needle.size());
    const Timed base = time_runs(runs, [&] { return memmem_count(hay.data(), hay.size(), needle); });
    std::printf("%-18s %-3s %-8s %12llu %9.2f %8s\n", needle.c_str(), "no", "memmem",
                static_cast<unsigned long long>(base.count), gb / base.median_seconds, "1.00");
    for (const auto& s : scanners) {
      // A ratio above 1 means the scanner beat memmem on this needle.
      const Timed t = time_runs(runs, [&] { return s->find_all(hay, nd, false).size(); });
      std::printf("%-18s %-3s %-8s %12llu %9.2f %8.2f\n", needle.c_str(), "no", s->name(),
                  static_cast<unsigned long long>(t.count), gb / t.median_seconds,
                  base.median_seconds / t.median_seconds);
      // A mismatch is recorded and printing continues, so all rows still appear before the status
      // 1.
      if (t.count != base.count) ok = false;
    }
    // memmem has no case-insensitive mode, so the first scanner's case-insensitive time and count
    // become the reference; its own row therefore shows 1.00.
    double scalar_ci = 0;
    std::uint64_t scalar_ci_count = 0;
    for (const auto& s : scanners) {
      const Timed t = time_runs(runs, [&] { return s->find_all(hay, nd, true).size(); });
      // True only in the first iteration, which is the scalar scanner's.
      if (scalar_ci == 0) {
        scalar_ci = t.median_seconds;
        scalar_ci_count = t.count;
      }
      std::printf("%-18s %-3s %-8s %12llu %9.2f %8.2f\n", needle.c_str(), "yes", s->name(),
                  static_cast<unsigned long long>(t.count), gb / t.median_seconds,
                  scalar_ci / t.median_seconds);
      if (t.count != scalar_ci_count) ok = false;
    }
  }
  // Exits with 1 if any scanner's count differed from its reference, whether memmem or the scalar
  // case-insensitive run.
  if (!ok) {
    std::fputs("MISMATCH: an implementation's match count differs from the baseline\n", stderr);
    return 1;
  }
  return 0;
}
