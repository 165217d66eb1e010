// Read-only memory mappings owned by value. A mapping is released when its owner drops it.
// Views returned by `bytes()` stay valid as long as the Mapping lives and is not moved from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace lumora::platform {

class Mapping {
 public:
  Mapping() = default;  // the empty mapping: length 0
  ~Mapping();
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // The whole open file, read-only, from offset 0 at its current length; pages are not pre-loaded.
  // An empty file gives the empty mapping. The descriptor may be closed afterwards.
  // Fails with the system error for what cannot be mapped: EISDIR for a folder, ENODEV for pipes,
  // sockets and character devices (they have no length to map, and are never waited on).
  static Result<Mapping> map_file(int fd);
  // The length map_file would map, or the error it would give, without mapping anything.
  static Result<std::size_t> mappable_length(int fd);
  // `length` zero bytes, then made read-only.
  static Result<Mapping> anonymous_zeros(std::size_t length);

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(addr_); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data(), size_}; }
  // Whether `fd` is open on the very file this mapping was made of (same device and inode).
  bool same_file(int fd) const;

 private:
  Mapping(void* addr, std::size_t size, bool file_backed, std::uint64_t dev = 0, std::uint64_t ino = 0)
      : addr_(addr), size_(size), file_backed_(file_backed), dev_(dev), ino_(ino) {}
  void release();

  void* addr_ = nullptr;
  std::size_t size_ = 0;
  bool file_backed_ = false;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
};

}  // namespace lumora::platform
