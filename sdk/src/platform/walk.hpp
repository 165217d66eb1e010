// Directory walk from a root: depth-first pre-order (a folder's entries follow it directly, before
// its next sibling), each folder's entries in the order the system lists them, no depth limit, no
// stop at file-system boundaries. Links below the root are reported as links and never followed;
// a root that is a link to a folder is reported as a link and walked.
//
// Every folder below the root is opened relative to its parent's open handle, never by its path,
// so no link is followed below the root whatever changes meanwhile, and depth is not bounded by
// the longest path the system accepts. Each folder is listed whole when the walk enters it; its
// handle stays open for entering its subfolders, but at most 10 handles are open at once: beyond
// that the walk closes those farthest above it and, when one is needed again, reopens it below
// the nearest open one (links not followed) and checks it is still the same folder. A folder
// swapped meanwhile is passed over like a link. Entry types come from the listing itself, never
// from following a link. A walker is used by one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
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

  // The next entry, or an error (a folder that cannot be listed, an entry that vanished or was
  // swapped); nullopt once the walk is done. Errors do not end the walk.
  std::optional<Result<DirEntry>> next();

  // Do not enter the folder returned by the last call of `next`.
  void skip_current_dir() { descend_ = false; }

  // The root folder's handle, once the walk has entered the root (null before, or when it could
  // not be opened). It outlives the walk, so that what the walk found can be opened below it.
  std::shared_ptr<const Fd> root_handle() const { return root_handle_; }
  // The part of an entry's path below the root (empty for the root itself): what to open below
  // root_handle().
  std::string_view below_root(const DirEntry& entry) const;

 private:
  struct Child {
    std::string name;
    EntryType type;
  };
  struct Frame {
    std::filesystem::path dir;
    std::string name;  // in its parent; empty for the root
    FileId id;
    std::shared_ptr<const Fd> handle;  // null while closed
    std::size_t depth = 0;             // of its entries
    std::vector<Child> children;
    std::size_t next = 0;
  };

  void enter();
  int open_handle_of(std::size_t frame);
  void make_room();

  std::filesystem::path root_;
  std::size_t below_root_at_ = 0;  // where the part below the root begins in an entry's path
  bool started_ = false;
  bool descend_ = false;  // the last returned entry is a folder to enter
  DirEntry last_;
  std::vector<Frame> stack_;
  std::size_t open_handles_ = 0;
  std::shared_ptr<const Fd> root_handle_;
  std::optional<Error> pending_error_;
};

}  // namespace lumora::platform
