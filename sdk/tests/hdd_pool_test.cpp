// The hard-disk pool on a machine with fewer processors than its 3 threads: it still runs 3
// threads, and no library prints a warning. The process that checks this is this test program
// again, started on one processor, since TBB sizes itself once per process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/analysis.hpp"
#include "engine/ingest.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace analysis = lumora::engine::analysis;
namespace ingest = lumora::engine::ingest;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs the disabled test `name` of this program on the first processor this one may use; returns
// its exit status (-1 when it did not exit) and what it wrote on standard error.
int run_on_one_processor(const std::string& name, const fs::path& errors) {
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return -1;
  int first = 0;
  while (!CPU_ISSET(first, &mine)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + name;
  std::string also = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The child takes the affinity of the thread that starts it.
  sched_setaffinity(0, sizeof one, &one);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  sched_setaffinity(0, sizeof mine, &mine);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HddPool, HasThreeThreadsAndStaysQuietOnOneProcessor) {
  lumora::testing::TempDir tmp;
  const fs::path errors = tmp.path() / "stderr";
  EXPECT_EQ(run_on_one_processor("HddPool.DISABLED_OnOneProcessor", errors), 0);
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
