#include "platform/fd.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

namespace lumora::platform {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Result<FileId> file_id(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return os_error(errno);
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

constexpr int kThroughFolder = O_PATH | O_DIRECTORY;

std::atomic<bool> g_whole_paths{true};

// One name after the other, each relative to the folder before it.
Result<Fd> open_by_names(int dir, std::string_view path, int flags) {
  Fd held;
  int at = dir;
  for (;;) {
    const std::size_t slash = path.find('/');
    const bool last = slash == std::string_view::npos;
    const std::string name(path.substr(0, slash));
    const int fd = ::openat(at, name.c_str(), (last ? flags : kThroughFolder) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    if (last) return Fd(fd);
    held = Fd(fd);
    at = held.get();
    path.remove_prefix(slash + 1);
  }
}

// `path` (shorter than PATH_MAX) in one call when the kernel can resolve it without links.
Result<Fd> open_piece(int dir, std::string_view path, int flags) {
  if (g_whole_paths.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const std::string text(path);
    const long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    if (fd >= 0) return Fd(static_cast<int>(fd));
    // ENOSYS: a kernel before 5.6; EPERM: a sandbox that filters the call. Anything else is the
    // answer.
    if (errno != ENOSYS && errno != EPERM) return os_error(errno);
  }
  return open_by_names(dir, path, flags);
}

}  // namespace

Result<Fd> open_beneath(int dir, std::string_view relative, int flags) {
  Fd held;
  int at = dir;
  // A path the kernel would refuse as too long is opened in pieces of whole names.
  while (relative.size() >= PATH_MAX) {
    const std::size_t cut = relative.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) return os_error(ENAMETOOLONG);
    auto folder = open_piece(at, relative.substr(0, cut), kThroughFolder);
    if (!folder) return folder.error();
    held = std::move(folder).value();
    at = held.get();
    relative.remove_prefix(cut + 1);
  }
  return open_piece(at, relative, flags);
}

void set_whole_paths_for_testing(bool whole) { g_whole_paths.store(whole, std::memory_order_relaxed); }

}  // namespace lumora::platform
