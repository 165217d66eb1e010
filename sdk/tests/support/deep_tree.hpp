// Folder chains deeper than the longest path the system accepts, built and filled through
// descriptors, and removed again (std::filesystem's removal stops at that path limit).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace lumora::testing {

// Writes `content` to the file `name` in the open folder `dir`.
inline void write_at(int dir, const std::string& name, std::string_view content) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
    std::abort();
  ::close(fd);
}

// `depth` folders named `name`, each in the one before, below `top` (made as needed; existing ones
// are reused). `at_each(level, dir)` sees each folder's open handle, level 1 being the first below
// `top`. Returns the deepest folder's path, joined the way the walk joins it.
inline std::filesystem::path make_chain(const std::filesystem::path& top, std::size_t depth,
                                        const std::string& name,
                                        const std::function<void(std::size_t, int)>& at_each = {}) {
  std::filesystem::create_directories(top);
  int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = top.native();
  for (std::size_t level = 1; level <= depth; ++level) {
    ::mkdirat(dir, name.c_str(), 0755);
    const int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (next < 0) std::abort();
    ::close(dir);
    dir = next;
    path += "/" + name;
    if (at_each) at_each(level, dir);
  }
  ::close(dir);
  return path;
}

// Removes `dir` with everything below it, at any depth: each subfolder's contents move up into
// `dir` before the subfolder goes, so no path grows longer than two names below it.
inline void remove_tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::size_t lifted = 0;
  for (bool progress = true; progress;) {
    progress = false;
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir, ec)) entries.push_back(e.path());
    for (const fs::path& entry : entries) {
      if (fs::symlink_status(entry, ec).type() == fs::file_type::directory) {
        std::vector<fs::path> inner;
        for (const auto& e : fs::directory_iterator(entry, ec)) inner.push_back(e.path());
        for (const fs::path& p : inner) fs::rename(p, dir / (".lifted-" + std::to_string(lifted++)), ec);
      }
      if (fs::remove(entry, ec)) progress = true;
    }
  }
  fs::remove(dir, ec);
}

// Removes the tree below `top` when dropped; declared after the TempDir that holds it.
class TreeRemover {
 public:
  explicit TreeRemover(std::filesystem::path top) : top_(std::move(top)) {}
  ~TreeRemover() { remove_tree(top_); }
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;

 private:
  std::filesystem::path top_;
};

}  // namespace lumora::testing
