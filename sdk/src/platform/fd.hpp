// Owned descriptors, file identity, and opening below an open folder without following links.
// Nothing here throws; everything is safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace lumora::platform {

// An open descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Which file a descriptor is open on: device and inode, the same through every name of the file.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
Result<FileId> file_id(int fd);

// Opens `relative` below the open folder `dir`: names joined by '/', none of them empty, "." or
// "..", of any total length. No symbolic link is followed, on the way or at the end, whatever
// changes meanwhile: one in the way fails the open with ELOOP or ENOTDIR. `flags` are open(2)'s
// for the last name; O_NOFOLLOW and O_CLOEXEC are added. Costs one system call per 4 KiB of path
// where the kernel resolves whole paths that way (openat2, Linux 5.6), else one per name.
Result<Fd> open_beneath(int dir, std::string_view relative, int flags);

// Makes open_beneath open name by name, as on kernels without openat2 (false), or go back to
// whole paths (true).
void set_whole_paths_for_testing(bool whole);

}  // namespace lumora::platform
