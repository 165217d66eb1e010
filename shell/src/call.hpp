// A call from the page as the application's command handler receives it, and the pieces the
// handler needs to answer it: the reply (exactly once), the managed state, argument reading with
// the bridge's error texts, and the task runtime for long commands. No GTK in here, so command
// code and its tests build without a window.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace lumora::shell {

using Json = nlohmann::ordered_json;

// Delivers one answer to the page: ok with the JSON text of the value, or not ok with the JSON
// text of the error (always a JSON string here). Called at most once per call.
using ReplySink = std::function<void(bool ok, std::string json_text)>;

// The answer handle of one call. The first resolve/reject wins; later ones do nothing. A call
// whose handler took it and then released the Reply unanswered (e.g. a task that threw) is
// rejected by the bridge with a text naming the command, so the page never waits forever.
// Answering is safe from any thread; the page receives it on the window thread.
class Reply {
 public:
  Reply() = default;
  explicit Reply(ReplySink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const Json& value);           // success: the value's compact JSON text
  void resolve_text(std::string json_text);  // success: JSON text already written
  void reject(const std::string& message);   // failure: the message as one JSON string
  bool answered() const { return !sink_; }

 private:
  ReplySink sink_;
};

// One value per type, shared with every command that asks for it.
class StateManager {
 public:
  // False (and nothing stored) when a value of this type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
        .second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

struct Call {
  std::string command;
  Json args;  // an object keyed by argument name
  Reply reply;
  std::shared_ptr<const StateManager> states;
  std::vector<std::string> permissions;  // the bridge's resolved entries; commands ignore them
};

// The JSON reader's name for a value that was not what it wanted: "null", "boolean `true`",
// "integer `-1`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const Json& value);

// "invalid args `<key>` for command `<command>`: <message>"
std::string argument_error(std::string_view command, std::string_view key, std::string_view message);

// The argument `key` as a text, or the argument-error text ("command <command> missing required
// key <key>" or "invalid type: <found>, expected a string").
platform::Result<std::string> read_string_arg(const Call& call, std::string_view key);

// A move-only callable without arguments: a task owns its call, and a call cannot be copied
// (std::function would demand that). Accepts any callable, e.g. a lambda capturing a moved Call.
class Task {
 public:
  Task() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                              std::is_invocable_v<std::decay_t<F>&>>>
  Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  void operator()() { impl_->run(); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    template <class G>
    explicit Impl(G&& g) : f(std::forward<G>(g)) {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

// Runs `task` on the runtime's worker pool (a fixed set of threads, started on first use). A task
// that throws is contained and logged on stderr; the process and the other tasks go on. Safe to
// call from any thread.
void spawn_task(Task task);

}  // namespace lumora::shell
