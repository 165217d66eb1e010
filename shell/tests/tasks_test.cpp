#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "call.hpp"

using namespace lumora::shell;
using namespace std::chrono_literals;

namespace {

// Counts finished tasks; wait() blocks until `n` have reported.
class Latch {
 public:
  void done() {
    std::lock_guard lock(m_);
    ++count_;
    cv_.notify_all();
  }
  bool wait(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return count_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace

TEST(TaskRuntime, RunsOffTheCallingThreadAndOwnsMoveOnlyState) {
  Latch latch;
  std::thread::id ran_on;
  auto owned = std::make_unique<int>(42);
  int seen = 0;
  spawn_task([&, owned = std::move(owned)] {
    ran_on = std::this_thread::get_id();
    seen = *owned;
    latch.done();
  });
  ASSERT_TRUE(latch.wait(1));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(seen, 42);
}

TEST(TaskRuntime, ThrowingTasksAreContainedAndLogged) {
  Latch latch;
  std::atomic<int> after{0};
  testing::internal::CaptureStderr();
  spawn_task([&] {
    latch.done();
    throw std::runtime_error("boom in task");
  });
  spawn_task([&] {
    latch.done();
    throw 7;  // not even an exception type
  });
  ASSERT_TRUE(latch.wait(2));
  // Every worker still serves: more tasks than workers all complete after the failures.
  for (int i = 0; i < 64; ++i)
    spawn_task([&] {
      ++after;
      latch.done();
    });
  ASSERT_TRUE(latch.wait(66));
  std::this_thread::sleep_for(50ms);  // let the failing tasks' log lines land
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after.load(), 64);
  EXPECT_NE(err.find("boom in task"), std::string::npos) << err;
}

TEST(TaskRuntime, AnswersACallFromAWorker) {
  Latch latch;
  std::string answer;
  Call call;
  call.command = "extract_ips_cmd";
  call.args = {{"mode", "v4"}};
  call.reply = Reply([&](bool ok, std::string text) {
    answer = (ok ? "ok " : "err ") + text;
    latch.done();
  });
  spawn_task([call = std::move(call)]() mutable {
    auto mode = read_string_arg(call, "mode");
    call.reply.resolve(Json{{"mode", mode.value()}});
  });
  ASSERT_TRUE(latch.wait(1));
  EXPECT_EQ(answer, R"(ok {"mode":"v4"})");
}

TEST(TaskRuntime, TasksRunInParallel) {
  // Two tasks that each wait for the other can only finish if they run at the same time.
  std::atomic<int> arrived{0};
  Latch latch;
  for (int i = 0; i < 2; ++i) {
    spawn_task([&] {
      ++arrived;
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      if (arrived.load() == 2) latch.done();
    });
  }
  EXPECT_TRUE(latch.wait(2));
}
