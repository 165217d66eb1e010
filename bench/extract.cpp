// Single-threaded throughput of the IP extractor, scalar and AVX2, on generated corpora, beside a
// plain memory read of the same bytes measured in the same run. Prints medians and ratios (and the
// fastest run, the steadier figure on a shared machine), and the distinct addresses and hits of
// each pass so a fast but wrong kernel shows.
//
// Each kernel is timed twice: `extract` over the whole buffer into a new table sized by the rules
// for the input, and as the sweep runs it ("... windows"): 256 KiB windows adding into one table
// kept across runs, as a worker keeps its table across chunks. The windowed table must hold
// exactly the runs' multiple of the whole-buffer counts.
//
// usage: lumora-bench-extract [--size-mb N] [--reps N] [--mode v4|v6|both]
//                             [--corpus-dir DIR] [--generator PATH] [--kinds mixed,binary]
//                             [--timed scalar,avx2]
// --timed names the passes to time; a pass left out still runs once, so its table is checked.
// Run from the repository root: corpora are made by ../shared/bench/gen_corpus.py and kept in
// build/corpus/ for the next run.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/ioc.hpp"
#include "memory_read.hpp"
#include "platform/cpu.hpp"

extern char** environ;

namespace {

namespace ioc = lumora::analytics::ioc;
using Clock = std::chrono::steady_clock;

struct Options {
  int size_mb = 256;
  int reps = 7;
  ioc::IpMode mode = ioc::kModeBoth;
  std::string corpus_dir = "build/corpus";
  std::string generator = "../shared/bench/gen_corpus.py";
  std::vector<std::string> kinds = {"mixed", "binary"};
  std::vector<std::string> timed = {"scalar", "avx2"};
};

std::vector<std::string> split_list(const std::string& v) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= v.size()) {
    const std::size_t comma = std::min(v.find(',', from), v.size());
    out.push_back(v.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "lumora-bench-extract: %s\nusage: lumora-bench-extract [--size-mb N] [--reps N] "
               "[--mode v4|v6|both] [--corpus-dir DIR] [--generator PATH] [--kinds mixed,binary] "
               "[--timed scalar,avx2]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage(("missing value after " + a).c_str());
    const std::string v = argv[++i];
    if (a == "--size-mb") {
      o.size_mb = std::atoi(v.c_str());
    } else if (a == "--reps") {
      o.reps = std::atoi(v.c_str());
    } else if (a == "--mode") {
      o.mode = v == "v4" ? ioc::kModeV4 : v == "v6" ? ioc::kModeV6 : ioc::kModeBoth;
    } else if (a == "--corpus-dir") {
      o.corpus_dir = v;
    } else if (a == "--generator") {
      o.generator = v;
    } else if (a == "--kinds") {
      o.kinds = split_list(v);
    } else if (a == "--timed") {
      o.timed = split_list(v);
    } else {
      usage(("unknown option " + a).c_str());
    }
  }
  if (o.size_mb <= 0 || o.reps <= 0) usage("sizes and repetitions must be positive");
  return o;
}

// Makes the corpus once; later runs reuse the file.
std::string corpus(const Options& o, const std::string& kind) {
  std::filesystem::create_directories(o.corpus_dir);
  const std::string path = o.corpus_dir + "/" + kind + "-" + std::to_string(o.size_mb) + "MiB.bin";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(o.size_mb) * 1024 * 1024)
    return path;
  std::printf("generating %s ...\n", path.c_str());
  std::fflush(stdout);
  const std::string size = std::to_string(o.size_mb);
  const char* args[] = {"python3", o.generator.c_str(), path.c_str(), size.c_str(),
                        "--kind",  kind.c_str(),        nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) {
    std::fprintf(stderr, "cannot start python3\n");
    std::exit(1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "corpus generator failed for %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

std::vector<std::uint8_t> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> buf(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return buf;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The thread's own processor time: on a shared machine the wall clock also counts the time this
// thread sat preempted, so both are printed.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Totals {
  std::size_t distinct = 0;
  std::uint64_t hits = 0;
  std::uint64_t noise = 0;
};

Totals totals(const ioc::IpTable& t) {
  Totals r;
  r.distinct = t.size();
  for (const auto& [key, c] : t) {
    r.hits += c.hits;
    r.noise += c.noise_hits;
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const bool have_avx2 = lumora::platform::cpu_features_detected().avx2;
  const ioc::ScalarIpExtractor scalar;
  const ioc::Avx2IpExtractor avx2;
  std::vector<const ioc::IpExtractor*> impls{&scalar};
  if (have_avx2) {
    impls.push_back(&avx2);
  } else {
    std::printf("no AVX2 on this processor: scalar only\n");
  }
  std::vector<bool> timed;
  for (const ioc::IpExtractor* impl : impls)
    timed.push_back(std::find(o.timed.begin(), o.timed.end(), impl->name()) != o.timed.end());
  const ioc::StreamShape windows;
  std::printf("single thread, mode %d, %d repetitions, medians\n", int(o.mode), o.reps);
  int mismatches = 0;
  for (const std::string& kind : o.kinds) {
    const std::vector<std::uint8_t> buf = load(corpus(o, kind));
    const double gb = static_cast<double>(buf.size()) / 1e9;
    std::vector<double> mem_times, mem_cpu;
    std::vector<std::vector<double>> times(impls.size()), cpu(impls.size());
    std::vector<std::vector<double>> win_times(impls.size()), win_cpu(impls.size());
    std::vector<ioc::IpTable> results(impls.size()), win_tables(impls.size());
    std::uint64_t sink = 0;
    // Interleaved, so drift on a shared machine hits every contender alike.
    for (int r = 0; r < o.reps; ++r) {
      auto t0 = Clock::now();
      double c0 = thread_cpu_seconds();
      sink ^= memory_read(buf.data(), buf.size());
      mem_cpu.push_back(thread_cpu_seconds() - c0);
      mem_times.push_back(seconds_since(t0));
      for (std::size_t k = 0; k < impls.size(); ++k) {
        if (!timed[k] && r > 0) continue;
        t0 = Clock::now();
        c0 = thread_cpu_seconds();
        ioc::IpTable table = impls[k]->extract(buf.data(), buf.size(), o.mode);
        cpu[k].push_back(thread_cpu_seconds() - c0);
        times[k].push_back(seconds_since(t0));
        if (r == 0) results[k] = std::move(table);
        if (!timed[k]) continue;
        ioc::MemoryBytes bytes(buf.data(), buf.size());
        t0 = Clock::now();
        c0 = thread_cpu_seconds();
        impls[k]->extract_into(win_tables[k], bytes, o.mode, windows);
        win_cpu[k].push_back(thread_cpu_seconds() - c0);
        win_times[k].push_back(seconds_since(t0));
      }
    }
    const double mem_gbs = gb / median(mem_times);
    const double mem_cpu_gbs = gb / median(mem_cpu);
    std::printf("\n%s corpus, %.1f MiB (checksum %016llx)\n", kind.c_str(), buf.size() / 1048576.0,
                static_cast<unsigned long long>(sink));
    std::printf("  %-14s %8s  %-19s  %8s  %s\n", "", "wall", "", "cpu time", "");
    std::printf("  %-14s %8.2f GB/s %19s %8.2f GB/s\n", "memory read", mem_gbs, "", mem_cpu_gbs);
    const auto row = [&](const std::string& name, const std::vector<double>& wall,
                         const std::vector<double>& cpu_s, const Totals& t) {
      const double gbs = gb / median(wall);
      const double cpu_gbs = gb / median(cpu_s);
      const double best_gbs = gb / *std::min_element(wall.begin(), wall.end());
      std::printf(
          "  %-14s %8.2f GB/s (%5.3f x memory) %8.2f GB/s (%5.3f x memory)  best %.2f GB/s  %zu addresses, "
          "%llu hits, %llu noise hits\n",
          name.c_str(), gbs, gbs / mem_gbs, cpu_gbs, cpu_gbs / mem_cpu_gbs, best_gbs, t.distinct,
          static_cast<unsigned long long>(t.hits), static_cast<unsigned long long>(t.noise));
    };
    for (std::size_t k = 0; k < impls.size(); ++k) {
      if (!timed[k]) {
        const Totals t = totals(results[k]);
        std::printf("  %-14s %8s %40s %s  %zu addresses, %llu hits, %llu noise hits\n", impls[k]->name(),
                    "untimed", "", "", t.distinct, static_cast<unsigned long long>(t.hits),
                    static_cast<unsigned long long>(t.noise));
        continue;
      }
      row(impls[k]->name(), times[k], cpu[k], totals(results[k]));
      Totals per_run = totals(win_tables[k]);
      per_run.hits /= static_cast<std::uint64_t>(o.reps);
      per_run.noise /= static_cast<std::uint64_t>(o.reps);
      row(std::string(impls[k]->name()) + " windows", win_times[k], win_cpu[k], per_run);
    }
    for (std::size_t k = 0; k < impls.size(); ++k) {
      if (k > 0 && !(results[k] == results[0])) {
        ++mismatches;
        std::printf("  MISMATCH: %s table differs from %s\n", impls[k]->name(), impls[0]->name());
      }
      if (!timed[k]) continue;
      bool same = win_tables[k].size() == results[0].size();
      for (const auto& [key, c] : results[0]) {
        const auto it = win_tables[k].find(key);
        same = same && it != win_tables[k].end() && it->second.hits == c.hits * o.reps &&
               it->second.noise_hits == c.noise_hits * o.reps;
      }
      if (!same) {
        ++mismatches;
        std::printf("  MISMATCH: %s windows table differs from %s whole-buffer table\n", impls[k]->name(),
                    impls[0]->name());
      }
    }
  }
  return mismatches == 0 ? 0 : 1;
}
