/*
 * Runs one callable on a new pthread with a chosen stack size and name, and joins it before
 * returning, so the caller sees a plain blocking call; a creation error or an exception thrown by
 * the callable comes back as a ThreadFailure, which the two helpers below turn into one
 * standard-error line and an immediate exit.
 */
#include "context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace lumora::app {
namespace {

// Lives on the caller's stack and reaches the thread by address; the join in run_on_own_thread
// keeps it alive for the whole run, and the caller reads failure only after that join.
struct ThreadJob {
  const char* name;
  const std::function<void()>* body;
  std::optional<ThreadFailure> failure;
};

void* thread_main(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  pthread_setname_np(pthread_self(), job->name);
  try {
    (*job->body)();
  } catch (const std::exception& e) {
    job->failure = ThreadFailure{true, e.what()};
  } catch (...) {
    job->failure = ThreadFailure{true, "unknown failure"};
  }
  return nullptr;
}

std::string system_text(int code) {
  char buf[256];
  return std::string(strerror_r(code, buf, sizeof buf)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<ThreadFailure> run_on_own_thread(const char* name, std::size_t stack_bytes,
                                               const std::function<void()>& body) {
  ThreadJob job{name, &body, std::nullopt};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return ThreadFailure{false, system_text(rc)};
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return ThreadFailure{false, system_text(rc)};
  pthread_join(thread, nullptr);
  return std::move(job.failure);
}

std::string context_failure_message(const ThreadFailure& failure) {
  if (!failure.started) return "unable to create thread with 8MiB stack: " + failure.text;
  std::string message = "failed to create the application context: " + failure.text;
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return message;
}

void exit_startup_failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailureExitCode);
}

}  // namespace lumora::app
