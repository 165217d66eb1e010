// Runs one piece of start-up work on a thread of its own, with a given stack size and thread
// name, and waits for it at once. Used for building the application context, which needs a deeper
// stack than the platform's default. Nothing else runs meanwhile; the caller gets the outcome.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace lumora::app {

inline constexpr std::size_t kContextThreadStackBytes = 8u * 1024u * 1024u;  // 8 MiB
inline constexpr char kContextThreadName[] = "context-creator";              // at most 15 bytes

struct ThreadFailure {
  bool started = false;  // false: the thread could not be created; true: `body` threw
  std::string text;      // the system's description, or the exception's message
};

// nullopt once `body` has run to its end on the new thread.
std::optional<ThreadFailure> run_on_own_thread(const char* name, std::size_t stack_bytes,
                                               const std::function<void()>& body);

// The one-line start-up message for a context thread that failed: "unable to create thread with
// 8MiB stack: <error>" when it could not start, else "failed to create the application context:
// <what the builder said>" (line breaks turned into blanks).
std::string context_failure_message(const ThreadFailure& failure);

inline constexpr int kStartupFailureExitCode = 101;

// Prints `message` and a line feed on standard error and ends the process at once with exit code
// 101; no exit handlers run.
[[noreturn]] void exit_startup_failure(const std::string& message);

}  // namespace lumora::app
