#include "commands.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "extraction.hpp"
#include "opener.hpp"
#include "platform/fd.hpp"
#include "platform/path_text.hpp"

namespace lumora::app {
namespace {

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
  // A text holding a NUL starts nothing, and a failure to start the handler is dropped: the call
  // answers null either way. The text is one argv entry, so no shell ever parses it.
  (void)shell::open_with_default_handler(text);
}

std::optional<platform::Error> write_report(const std::string& path, std::string_view content) {
  if (auto unnamed = platform::nul_in_path(path)) return unnamed;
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
