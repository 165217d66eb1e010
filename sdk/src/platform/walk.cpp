#include "platform/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::platform {
namespace {

constexpr std::size_t kMaxOpenHandles = 10;
constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

EntryType type_of_listed(int dir, const dirent64& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return EntryType::directory;
    case DT_REG:
      return EntryType::regular;
    case DT_LNK:
      return EntryType::symlink;
    case DT_UNKNOWN: {
      // Some file systems leave the type to a look at the entry itself, the link not followed.
      struct stat st {};
      if (fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return type_of_mode(st.st_mode);
      return EntryType::other;
    }
    default:
      return EntryType::other;
  }
}

}  // namespace

DirectoryWalk::DirectoryWalk(std::filesystem::path root)
    : root_(std::move(root)),
      // Entries are built as parent / name, so every path starts with what root / name starts with.
      below_root_at_((root_ / "x").native().size() - 1) {}

std::string_view DirectoryWalk::below_root(const DirEntry& entry) const {
  if (entry.depth == 0) return {};
  return std::string_view(entry.path.native()).substr(below_root_at_);
}

// Closes the handles farthest above the folder being worked on until one more may be opened; the
// root's and the innermost folder's stay.
void DirectoryWalk::make_room() {
  for (std::size_t i = 1; open_handles_ >= kMaxOpenHandles && i + 1 < stack_.size(); ++i) {
    if (stack_[i].handle) {
      stack_[i].handle.reset();
      --open_handles_;
    }
  }
}

// The handle of stack_[index], reopened below the nearest open folder above it when it was closed,
// and then only when it is still the same folder; -1 with the error pending otherwise, and what is
// left of that folder is passed over.
int DirectoryWalk::open_handle_of(std::size_t index) {
  Frame& frame = stack_[index];
  if (frame.handle) return frame.handle->get();
  std::size_t above = index;
  while (!stack_[above].handle) --above;  // the root's handle is open while it is on the stack
  std::string relative;
  for (std::size_t i = above + 1; i <= index; ++i) {
    if (!relative.empty()) relative += '/';
    relative += stack_[i].name;
  }
  const std::shared_ptr<const Fd> from = stack_[above].handle;
  make_room();
  auto reopened = open_beneath(from->get(), relative, O_PATH | O_DIRECTORY);
  if (reopened) {
    auto id = file_id(reopened.value().get());
    if (!id || id.value() != frame.id) reopened = os_error(ESTALE);
  }
  if (!reopened) {
    pending_error_ = reopened.error();
    frame.next = frame.children.size();
    return -1;
  }
  frame.handle = std::make_shared<const Fd>(std::move(reopened).value());
  ++open_handles_;
  return frame.handle->get();
}

// Opens and lists the folder returned last: the root by its path (a link to a folder is followed),
// any other below its parent's handle.
void DirectoryWalk::enter() {
  std::shared_ptr<const Fd> handle;
  std::string name;
  if (stack_.empty()) {
    Fd fd(open(root_.c_str(), kListFlags));
    if (fd.get() < 0) {
      pending_error_ = os_error(errno);
      return;
    }
    root_handle_ = std::make_shared<const Fd>(std::move(fd));
    handle = root_handle_;
  } else {
    const std::size_t parent = stack_.size() - 1;
    name = stack_[parent].children[stack_[parent].next - 1].name;
    const int at = open_handle_of(parent);
    if (at < 0) return;
    make_room();
    auto fd = open_beneath(at, name, kListFlags);
    if (!fd) {
      pending_error_ = fd.error();
      return;
    }
    handle = std::make_shared<const Fd>(std::move(fd).value());
  }
  auto id = file_id(handle->get());
  if (!id) {
    pending_error_ = id.error();
    return;
  }
  Frame frame{last_.path, std::move(name), id.value(), handle, last_.depth + 1, {}, 0};
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(handle->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) pending_error_ = os_error(errno);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      // The kernel fills the buffer with whole records, each d_reclen long and aligned.
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view entry_name(entry->d_name);
      if (entry_name == "." || entry_name == "..") continue;
      frame.children.push_back(Child{std::string(entry_name), type_of_listed(handle->get(), *entry)});
    }
  }
  ++open_handles_;
  stack_.push_back(std::move(frame));
}

std::optional<Result<DirEntry>> DirectoryWalk::next() {
  if (!started_) {
    started_ = true;
    struct stat st {};
    if (lstat(root_.c_str(), &st) != 0) return Result<DirEntry>(os_error(errno));
    last_ = DirEntry{root_, type_of_mode(st.st_mode), 0};
    descend_ = last_.type == EntryType::directory;
    if (last_.type == EntryType::symlink) {
      struct stat target {};
      descend_ = stat(root_.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    return Result<DirEntry>(last_);
  }
  if (descend_) {
    descend_ = false;
    enter();
  }
  if (pending_error_) {
    Error error = std::move(*pending_error_);
    pending_error_.reset();
    return Result<DirEntry>(std::move(error));
  }
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next == top.children.size()) {
      if (top.handle) --open_handles_;
      stack_.pop_back();
      continue;
    }
    const Child& child = top.children[top.next++];
    last_ = DirEntry{top.dir / child.name, child.type, top.depth};
    descend_ = child.type == EntryType::directory;
    return Result<DirEntry>(last_);
  }
  return std::nullopt;
}

}  // namespace lumora::platform
