// The hard-disk pool on a machine with fewer processors than its 3 threads: it still runs 3
// threads, and no library prints a warning. The process that checks this is this test program
// again, started on one processor, since TBB sizes itself once per process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/analysis.hpp"
#include "engine/ingest.hpp"
#include "support/forced_kernel_child.hpp"
#include "support/one_processor.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace analysis = lumora::engine::analysis;
namespace ingest = lumora::engine::ingest;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(HddPool, HasThreeThreadsAndStaysQuietOnOneProcessor) {
  lumora::testing::TempDir tmp;
  const fs::path errors = tmp.path() / "stderr";
  const int status = lumora::testing::on_one_processor(
      [&] { return lumora::testing::run_child_test("HddPool.DISABLED_OnOneProcessor", {}, errors); });
  EXPECT_EQ(status, 0);
  std::ifstream in(errors);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(said, "");
}

TEST(HddPool, DISABLED_OnOneProcessor) {
  lumora::testing::TempDir tmp;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "10.0.0." + std::to_string(i % 250) + " seen\n";
  const fs::path file = tmp.write("hdd.log", text);
  auto dataset = ingest::map_dataset(file, ingest::kHardwareHdd);
  ASSERT_TRUE(dataset.ok());
  analysis::set_chunk_lengths_for_testing({0, 1024});  // many chunks for the pool
  const auto table = analysis::analyze_dataset(dataset.value(), nullptr, lumora::analytics::ioc::kModeBoth);
  EXPECT_FALSE(table.empty());
  // The pool's two workers join it (the test's own thread is the third).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thread_count() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(thread_count(), 3u);
}

}  // namespace
