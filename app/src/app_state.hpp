// The process-wide application state: the configured sources and the storage mode, each behind a
// lock of its own, and the cancel flag. One value lives for the whole run, owned by the shell's
// state manager; commands borrow it. Every lock is held only to copy or replace its one value, so
// no caller ever waits behind work. Where both values are read together (get_settings) the folder
// lock is taken first and released last; everyone else holds at most one lock at a time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::app {

// A value that is only ever copied out or replaced whole, under its own mutex.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // The old value is released after the lock is let go.
  void replace(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
  }
  // For the one reader that must hold two values at once (lock order is the caller's duty).
  std::mutex& mutex() const { return mutex_; }
  const T& value_locked() const { return value_; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace lumora::app

// The state's type lives in this namespace so that the name the shell reports for it (its
// registration name) is "lumora_lib::AppState".
namespace lumora_lib {

struct AppState {
  lumora::app::Guarded<std::vector<std::string>> folders;
  lumora::app::Guarded<std::string> hardware_mode;
  // Set by cancel_scan, cleared when an extraction starts; the engine only reads it.
  std::atomic<bool> cancel_flag{false};
};

}  // namespace lumora_lib

namespace lumora::app {

using lumora_lib::AppState;

inline constexpr std::string_view kAppStateTypeName = "lumora_lib::AppState";

}  // namespace lumora::app
