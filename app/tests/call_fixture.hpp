// Test helpers: a call with a recording reply, and a managed AppState to hand it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "call.hpp"

namespace lumora::app::testing {

// Every answer a call sent, in order; the commands must send exactly one.
struct Answers {
  struct Answer {
    bool ok;
    std::string json;
  };

  void add(bool ok, std::string json) {
    {
      std::lock_guard lock(mutex);
      list.push_back({ok, std::move(json)});
    }
    changed.notify_all();
  }
  // Waits (bounded) for the first answer of a task command.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return !list.empty(); });
  }
  std::vector<Answer> snapshot() {
    std::lock_guard lock(mutex);
    return list;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Answer> list;
};

struct Harness {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<shell::StateManager> states = [this] {
    auto manager = std::make_shared<shell::StateManager>();
    manager->manage(state);
    return manager;
  }();

  shell::Call call(std::string command, shell::Json args, std::shared_ptr<Answers>& answers) const {
    answers = std::make_shared<Answers>();
    shell::Call c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.reply = shell::Reply([a = answers](bool ok, std::string json) { a->add(ok, std::move(json)); });
    c.states = states;
    return c;
  }
};

}  // namespace lumora::app::testing
