// Directory walk from a root: depth-first pre-order (a folder's entries follow it directly, before
// its next sibling), each folder's entries in the order the system lists them, no depth limit, no
// stop at file-system boundaries. Links below the root are reported as links and never followed;
// a root that is a link to a folder is reported as a link and walked.
//
// Each folder is read whole when the walk enters it and its handle is closed at once, so the walk
// never holds more than one directory handle open (the order is unaffected). Entry types come
// from the listing itself, never from following a link. A walker is used by one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace lumora::platform {

enum class EntryType { directory, regular, symlink, other };

struct DirEntry {
  std::filesystem::path path;  // the parent's path joined with the name, as the walk built it
  EntryType type = EntryType::other;
  std::size_t depth = 0;  // 0 for the root
};

class DirectoryWalk {
 public:
  explicit DirectoryWalk(std::filesystem::path root);
  DirectoryWalk(const DirectoryWalk&) = delete;
  DirectoryWalk& operator=(const DirectoryWalk&) = delete;

  // The next entry, or an error (a folder that cannot be listed, an entry that vanished); nullopt
  // once the walk is done. Errors do not end the walk.
  std::optional<Result<DirEntry>> next();

  // Do not enter the folder returned by the last call of `next`.
  void skip_current_dir() { descend_ = false; }

 private:
  struct Child {
    std::string name;
    EntryType type;
  };
  struct Frame {
    std::filesystem::path dir;
    std::size_t depth = 0;
    std::vector<Child> children;
    std::size_t next = 0;
  };

  void enter(const std::filesystem::path& dir, std::size_t depth);

  std::filesystem::path root_;
  bool started_ = false;
  bool descend_ = false;  // the last returned entry is a folder to enter
  DirEntry last_;
  std::vector<Frame> stack_;
  std::optional<Error> pending_error_;
};

}  // namespace lumora::platform
