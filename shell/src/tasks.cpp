// The task runtime behind `spawn_task`: a fixed pool of worker threads, created on first use and
// kept for the life of the process (never joined: the process ends inside the event loop, and a
// task still running dies with it).
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "call.hpp"

namespace lumora::shell {
namespace {

class TaskPool {
 public:
  explicit TaskPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) std::thread([this] { work(); }).detach();
  }

  void push(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_contained(task);
    }
  }

  static void run_contained(Task& task) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "task stopped: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "task stopped: unknown exception\n");
    }
    // Drop the task (and whatever call it owned) before waiting for the next one.
    task = Task{};
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
};

TaskPool& pool() {
  // Leaked on purpose: workers may still run while the process exits.
  static TaskPool* instance = new TaskPool(std::max(4u, std::thread::hardware_concurrency()));
  return *instance;
}

}  // namespace

void spawn_task(Task task) { pool().push(std::move(task)); }

}  // namespace lumora::shell
