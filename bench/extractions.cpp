// Memory of a long-lived process that extracts again and again: sends the extraction command
// ROUNDS times in this one process, through the application's dispatcher and task runtime as the
// window does (each call runs on one of the runtime's worker threads and answers with its JSON
// text), and prints after each answer the process's RssAnon (heap and other anonymous memory; file
// mappings excluded), the peak resident size during that extraction and its wall time. A process
// that keeps nothing of an extraction levels off after the first rounds; one that keeps something
// grows round after round.
//
// usage: lumora-bench-extractions [--storage ssd|hdd] [--mode v4|v6|both] [--rounds N] SOURCE...
// The timing line of every extraction goes to standard output as the command prints it.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "call_fixture.hpp"
#include "dispatch.hpp"

namespace {

// A field of /proc/self/status in KiB, or -1.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Starts a new peak: the kernel sets the process's peak resident size back to its current one.
void reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::write(fd, "5", 1) < 0) std::perror("clear_refs");
  ::close(fd);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  std::string storage = "ssd";
  std::string mode = "both";
  int rounds = 40;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--storage" || arg == "--mode" || arg == "--rounds") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--storage") storage = value;
      if (arg == "--mode") mode = value;
      if (arg == "--rounds") rounds = std::atoi(value);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr,
                   "usage: lumora-bench-extractions [--storage ssd|hdd] [--mode v4|v6|both] [--rounds N] "
                   "SOURCE...\n");
      return 2;
    } else {
      sources.push_back(arg);
    }
  }
  if (sources.empty() || rounds < 1) return 2;

  lumora::app::testing::Harness h;
  h.state->folders.replace(sources);
  h.state->hardware_mode.replace(storage);

  std::printf("before: RssAnon %.1f MiB\n", mib(status_kib("RssAnon")));
  std::vector<double> anon;
  std::vector<double> peaks;
  std::vector<double> times;
  for (int round = 1; round <= rounds; ++round) {
    reset_peak();
    std::shared_ptr<lumora::app::testing::Answers> answers;
    const auto t0 = std::chrono::steady_clock::now();
    lumora::app::dispatch_command(
        h.call("extract_ips_cmd", lumora::shell::Json::object({{"mode", mode}}), answers));
    answers->wait(std::chrono::hours(24));
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // The answer is measured and dropped, as the window drops it once delivered.
    std::size_t answer_bytes = 0;
    {
      const auto answer = answers->snapshot().front();
      if (!answer.ok) {
        std::fprintf(stderr, "extraction failed: %s\n", answer.json.c_str());
        return 1;
      }
      answer_bytes = answer.json.size();
    }
    answers.reset();
    anon.push_back(mib(status_kib("RssAnon")));
    peaks.push_back(mib(status_kib("VmHWM")));
    // What malloc still counts as in use, against what it holds from the system: a leak shows in
    // the first, memory kept for reuse in the second.
    const struct mallinfo2 heap = mallinfo2();
    std::printf(
        "round %d: RssAnon %.1f MiB, peak RSS %.1f MiB, %.3f s, answer %zu bytes; malloc %.1f MiB in use of "
        "%.1f MiB held\n",
        round, anon.back(), peaks.back(), times.back(), answer_bytes,
        static_cast<double>(heap.uordblks + heap.hblkhd) / 1048576.0,
        static_cast<double>(heap.arena + heap.hblkhd) / 1048576.0);
    std::fflush(stdout);
  }
  std::printf("RssAnon after each extraction (MiB):");
  for (double a : anon) std::printf(" %.0f", a);
  std::printf("\n");
  std::sort(times.begin(), times.end());
  std::printf(
      "after round 2 %.1f MiB, after round %d %.1f MiB (growth %+.1f), highest %.1f MiB; "
      "highest peak %.1f MiB; median %.3f s\n",
      anon.size() >= 2 ? anon[1] : anon[0], rounds, anon.back(),
      anon.back() - (anon.size() >= 2 ? anon[1] : anon[0]), *std::max_element(anon.begin(), anon.end()),
      *std::max_element(peaks.begin(), peaks.end()), times[times.size() / 2]);
  return 0;
}
