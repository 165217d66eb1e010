/*
 * Owns one mmap region with its length, whether it came from a file, and that file's device and
 * inode. map_file measures the file with length_of, installs the truncation guard, maps the file
 * privately and read-only, and registers the range. release unregisters file-backed ranges before
 * unmapping. Moves hand over all five fields and leave the source empty, so only the new owner
 * unmaps.
 */
#include "platform/mapping.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/sigbus.hpp"

namespace lumora::platform {

Mapping::~Mapping() { release(); }

Mapping::Mapping(Mapping&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      file_backed_(std::exchange(other.file_backed_, false)),
      dev_(std::exchange(other.dev_, 0)),
      ino_(std::exchange(other.ino_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  // Self-move is checked first so the object's own region is not released before being taken over.
  if (this != &other) {
    release();
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
    file_backed_ = std::exchange(other.file_backed_, false);
    dev_ = std::exchange(other.dev_, 0);
    ino_ = std::exchange(other.ino_, 0);
  }
  return *this;
}

bool Mapping::same_file(int fd) const {
  struct stat st {};
  // This is false for anonymous and empty mappings, whose file_backed_ is false, and when fstat
  // fails.
  return file_backed_ && fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

namespace {

// The length of the file `st` describes (fstat of `fd`), or the error mapping it would give.
Result<std::size_t> length_of(int fd, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return static_cast<std::size_t>(st.st_size);
  if (S_ISBLK(st.st_mode)) {
    // A block device reports no size in stat; its length is where its end lies.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return os_error(errno);
    return static_cast<std::size_t>(end);
  }
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  // Pipes, sockets and character devices have no length to map; mmap itself answers ENODEV.
  return os_error(ENODEV);
}

}  // namespace

Result<std::size_t> Mapping::mappable_length(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return os_error(errno);
  return length_of(fd, st);
}

Result<Mapping> Mapping::map_file(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return os_error(errno);
  auto measured = length_of(fd, st);
  if (!measured) return measured.error();
  const std::size_t length = measured.value();
  // mmap refuses a zero length, so an empty file gets the empty mapping without any call.
  if (length == 0) return Mapping();

  // The guard exists before the region does, and the range is registered before any caller gets
  // the pointer.
  install_truncation_guard();
  void* addr = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (addr == MAP_FAILED) return os_error(errno);
  register_file_mapping(addr, length);
  return Mapping(addr, length, true, st.st_dev, st.st_ino);
}

Result<Mapping> Mapping::anonymous_zeros(std::size_t length) {
  if (length == 0) return Mapping();
  void* addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) return os_error(errno);
  // The region is mapped writable, then lowered to read-only; errno is saved before munmap can
  // change it.
  if (mprotect(addr, length, PROT_READ) != 0) {
    const int code = errno;
    munmap(addr, length);
    return os_error(code);
  }
  return Mapping(addr, length, false);
}

void Mapping::release() {
  // An already empty object returns here, so release after a move or a second release does
  // nothing.
  if (addr_ == nullptr) return;
  if (file_backed_) unregister_file_mapping(addr_);
  munmap(addr_, size_);
  addr_ = nullptr;
  size_ = 0;
  file_backed_ = false;
}

}  // namespace lumora::platform
