// A process that stays open extracts again and again: what one extraction allocated must be gone
// once it has answered, whichever of the runtime's worker threads ran it. The extraction command is
// sent through the dispatcher as the window sends it, and the process's own anonymous memory
// (RssAnon) is read after each answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "call_fixture.hpp"
#include "dispatch.hpp"
#include "support/temp_dir.hpp"

namespace lumora::app {
namespace {

using shell::Json;
using testing::Answers;
using testing::Harness;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator keeps freed memory on purpose
#else
constexpr bool kOwnAllocator = false;
#endif

double anon_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) / 1024.0;
  }
  ADD_FAILURE() << "no RssAnon in /proc/self/status";
  return 0;
}

// `files` small logs in 100 folders, a few lines each, addresses drawn from a pool so that they
// repeat across files.
void write_small_logs(const std::filesystem::path& root, int files) {
  std::uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int f = 0; f < 100; ++f) std::filesystem::create_directories(root / ("host-" + std::to_string(f)));
  for (int n = 0; n < files; ++n) {
    std::string text;
    const int lines = 4 + static_cast<int>(next() % 12);
    for (int l = 0; l < lines; ++l) {
      const std::uint64_t a = next() % 40000;
      char line[160];
      if (l % 5 == 4) {
        std::snprintf(line, sizeof line, "kernel: DROP SRC=2001:db8:%x::%x DST=10.1.%u.%u PROTO=TCP\n",
                      static_cast<unsigned>(a >> 4), static_cast<unsigned>(a & 0xffff),
                      static_cast<unsigned>(a % 251), static_cast<unsigned>(a % 241));
      } else {
        std::snprintf(line, sizeof line, "sshd[%d]: Failed password for root from %u.%u.%u.%u port %u ssh2\n",
                      n, static_cast<unsigned>(1 + a % 223), static_cast<unsigned>(a / 223 % 256),
                      static_cast<unsigned>(a * 7 % 256), static_cast<unsigned>(1 + a % 253),
                      static_cast<unsigned>(1024 + a));
      }
      text += line;
    }
    std::ofstream(root / ("host-" + std::to_string(n % 100)) / ("app-" + std::to_string(n) + ".log")) << text;
  }
}

TEST(ExtractionMemory, RepeatedExtractionsOfManySmallFilesKeepNothingOnceAnswered) {
  if (kOwnAllocator) GTEST_SKIP() << "measures the C library's allocator";
  lumora::testing::TempDir dir;
  write_small_logs(dir.path(), 20000);

  Harness h;
  h.state->folders.replace({dir.path().string()});
  h.state->hardware_mode.replace("ssd");

  const double before = anon_mib();
  std::vector<double> after;
  // More rounds than the runtime has worker threads on most machines, so that several of them,
  // each with memory of its own in the allocator, run an extraction.
  for (int round = 0; round < 12; ++round) {
    std::shared_ptr<Answers> answers;
    ASSERT_TRUE(dispatch_command(h.call("extract_ips_cmd", Json::object({{"mode", "both"}}), answers)));
    ASSERT_TRUE(answers->wait(std::chrono::seconds(120)));
    ASSERT_TRUE(answers->snapshot().front().ok) << answers->snapshot().front().json;
    after.push_back(anon_mib());
  }

  std::ostringstream figures;
  figures << "RssAnon before: " << static_cast<int>(before) << " MiB; after each extraction:";
  for (double mib : after) figures << ' ' << static_cast<int>(mib);
  std::printf("%s\n", figures.str().c_str());
  SCOPED_TRACE(figures.str());
  // An extraction over these files allocates about 60 MiB at its peak; bounds well above what a
  // process that returns it keeps, well below what one that keeps it per thread does.
  EXPECT_LE(*std::max_element(after.begin() + 2, after.end()) - after[1], 24.0);
  EXPECT_LE(*std::max_element(after.begin(), after.end()) - before, 40.0);
}

}  // namespace
}  // namespace lumora::app
