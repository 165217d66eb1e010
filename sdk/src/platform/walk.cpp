#include "platform/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::platform {
namespace {

EntryType type_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISLNK(mode)) return EntryType::symlink;
  return EntryType::other;
}

class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

DirectoryWalk::DirectoryWalk(std::filesystem::path root) : root_(std::move(root)) {}

void DirectoryWalk::enter(const std::filesystem::path& dir, std::size_t depth) {
  // A folder below the root may have been swapped for a link since it was listed: O_NOFOLLOW keeps
  // the walk from leaving the tree through it. Only the root itself may be a followed link.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (depth > 1 ? O_NOFOLLOW : 0);
  const int fd = open(dir.c_str(), flags);
  if (fd < 0) {
    pending_error_ = os_error(errno);
    return;
  }
  DIR* raw = fdopendir(fd);
  if (raw == nullptr) {
    pending_error_ = os_error(errno);
    close(fd);
    return;
  }
  DirHandle handle(raw);
  Frame frame{dir, depth, {}, 0};
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) pending_error_ = os_error(errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    EntryType type = EntryType::other;
    switch (entry->d_type) {
      case DT_DIR:
        type = EntryType::directory;
        break;
      case DT_REG:
        type = EntryType::regular;
        break;
      case DT_LNK:
        type = EntryType::symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (fstatat(dirfd(handle.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = type_of_mode(st.st_mode);
        }
        break;
      }
      default:
        break;
    }
    frame.children.push_back(Child{std::string(name), type});
  }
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
    enter(last_.path, last_.depth + 1);
  }
  if (pending_error_) {
    Error error = std::move(*pending_error_);
    pending_error_.reset();
    return Result<DirEntry>(std::move(error));
  }
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next == top.children.size()) {
      stack_.pop_back();
      continue;
    }
    Child& child = top.children[top.next++];
    last_ = DirEntry{top.dir / child.name, child.type, top.depth};
    descend_ = child.type == EntryType::directory;
    return Result<DirEntry>(last_);
  }
  return std::nullopt;
}

}  // namespace lumora::platform
