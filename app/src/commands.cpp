#include "commands.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "extraction.hpp"
#include "path_text.hpp"
#include "platform/fd.hpp"

extern char** environ;

namespace lumora::app {
namespace {

// Waits for the child on a thread of its own, so the window thread never blocks on it and the
// process table keeps no zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: wait here rather than leave a zombie; xdg-open hands off and exits.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// glibc serves each thread from an arena of its own and keeps what is freed there for reuse, so
// every runtime worker that ran an extraction, and every engine worker, would go on holding that
// extraction's memory for the life of the process. Two things give it back:
// - fixed thresholds: by default glibc raises its trim threshold each time a large block is freed
//   (up to 64 MiB) and then leaves that much freed memory at the top of each thread's arena, where
//   a trim does not reach; it stays at its default here. The block size from which glibc maps
//   apart is set to the ceiling it would rise to anyway, so the blocks below it are reused within
//   an extraction instead of being mapped and faulted in afresh each time;
// - a trim once the extraction is done, which returns the free pages inside every arena.
void keep_freed_memory_returnable() {
  static std::once_flag fixed;
  std::call_once(fixed, [] {
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  });
}

}  // namespace

AppSettings get_settings(const AppState& state) {
  AppSettings settings;
  std::lock_guard folders_lock(state.folders.mutex());
  settings.folders = state.folders.value_locked();
  {
    std::lock_guard mode_lock(state.hardware_mode.mutex());
    settings.hardware_mode = state.hardware_mode.value_locked();
  }
  settings.max_results = kReportedMaxResults;
  return settings;
}

void save_settings(AppSettings settings, AppState& state) {
  state.folders.replace(std::move(settings.folders));
  state.hardware_mode.replace(std::move(settings.hardware_mode));
}

void cancel_scan(AppState& state) { state.cancel_flag.exchange(true, std::memory_order_seq_cst); }

void open_file(const std::string& text) {
  // The handler would see only the text before the NUL: open nothing rather than another address.
  if (nul_in_path(text)) return;
  // The text is one argv entry: no shell ever parses it, so metacharacters stay plain bytes.
  std::string program = "xdg-open";
  std::string argument = text;
  char* argv[] = {program.data(), argument.data(), nullptr};

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return;
  // The child starts with no blocked signals and default dispositions, whatever the GUI set.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc == 0) reap_in_background(pid);
}

std::optional<platform::Error> write_report(const std::string& path, std::string_view content) {
  if (auto unnamed = nul_in_path(path)) return unnamed;
  const platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) return platform::os_error(errno);

  // A file we just created is empty, so only an existing one with data is cut; devices and pipes
  // have nothing to cut.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::os_error(errno);
  if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)
    return platform::os_error(errno);

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    if (written == 0) return platform::Error("failed to write whole buffer");
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return std::nullopt;
}

platform::Result<std::shared_ptr<AppState>> state_argument(const shell::Call& call) {
  std::shared_ptr<AppState> state = call.states ? call.states->get<AppState>() : nullptr;
  if (!state) {
    return platform::Error(shell::argument_error(call.command, "state",
                                                 "state not managed for field `state` on command `" +
                                                     call.command + "`: " + std::string(kAppStateTypeName)));
  }
  return state;
}

void extract_ips_cmd(shell::Call call) {
  auto mode = shell::read_string_arg(call, "mode");
  if (!mode) return call.reply.reject(mode.error().text());
  auto state = state_argument(call);
  if (!state) return call.reply.reject(state.error().text());
  AppState& app = *state.value();

  // The elapsed time covers the copies too.
  const auto started = std::chrono::steady_clock::now();
  // One lock at a time, each only for its copy: a save during the run does not touch it.
  std::vector<std::string> sources = app.folders.copy();
  std::string storage_mode = app.hardware_mode.copy();

  keep_freed_memory_returnable();
  // Only the answer outlives the extraction: the rest is dropped, and its pages given back, before
  // it is sent.
  auto answer = [&]() -> platform::Result<std::string> {
    auto result = run_extraction(std::move(sources), storage_mode, mode.value(), app.cancel_flag, stdout,
                                 kRowLimit, started);
    if (!result) return result.error();
    return extraction_result_to_json(std::move(result).value());
  }();
  malloc_trim(0);
  if (!answer) return call.reply.reject(answer.error().text());
  call.reply.resolve_text(std::move(answer).value());
}

void save_report_cmd(shell::Call call) {
  auto path = shell::read_string_arg(call, "path");
  if (!path) return call.reply.reject(path.error().text());
  auto content = shell::read_string_arg(call, "content");
  if (!content) return call.reply.reject(content.error().text());
  if (auto failure = write_report(path.value(), content.value())) return call.reply.reject(failure->text());
  call.reply.resolve(nullptr);
}

}  // namespace lumora::app
