// The platform layer under the ingest: path pieces, the directory walk, the disk list, mappings and
// the truncation guard.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/disks.hpp"
#include "platform/fd.hpp"
#include "platform/mapping.hpp"
#include "platform/paths.hpp"
#include "platform/result.hpp"
#include "platform/sigbus.hpp"
#include "platform/walk.hpp"
#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace lumora::platform;

using lumora::testing::TempDir;
using lumora::testing::write_file;

namespace {

// The iterator holds one descriptor of its own while it counts, so the result is compared only
// with a baseline taken the same way.
std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Killed by `signo`, or (in sanitizer builds, whose handler comes first) reported and exited with 1.
auto died_of(int signo) {
  // Returned as the exit predicate for EXPECT_EXIT.
  return [signo](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == signo) ||
           (WIFEXITED(status) && WEXITSTATUS(status) == 1);
  };
}

// Copies the mapped bytes so they can be compared as text.
std::string text_of(const Mapping& m) {
  return std::string(reinterpret_cast<const char*>(m.data()), m.size());
}

// Reference walk: pre-order over readdir order, links not followed.
void reference_walk(const fs::path& dir, std::vector<fs::path>& out) {
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path());
    // symlink_status keeps links to folders from being entered, which is the rule the walk under
    // test must match.
    if (e.symlink_status().type() == fs::file_type::directory) reference_walk(e.path(), out);
  }
}

// Error items are dropped, and when max_fds is given it records the peak descriptor count, sampled
// after each step.
std::vector<DirEntry> walk_all(const fs::path& root, std::size_t* max_fds = nullptr) {
  std::vector<DirEntry> entries;
  DirectoryWalk walk(root);
  while (auto item = walk.next()) {
    if (max_fds != nullptr) *max_fds = std::max(*max_fds, open_fd_count());
    if (item->ok()) entries.push_back(item->value());
  }
  return entries;
}

}  // namespace

TEST(OsError, FormatsMessageAndCode) {
  // The text is the system's message for the code followed by the number in parentheses.
  EXPECT_EQ(os_error(ENOENT).text(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EACCES).text(), "Permission denied (os error 13)");
}

TEST(Paths, FileNameAndExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
    std::optional<std::string> ext;
  };
  // The name ignores trailing slashes and a final "."; "..", "/" and "" have none. A name starting
  // with a dot and having no other dot has no extension, while a trailing dot gives an empty one.
  const Case cases[] = {
      {"a/b.txt", "b.txt", "txt"},        {"logs.tar.gz", "logs.tar.gz", "gz"},
      {"dir/.env", ".env", std::nullopt}, {"noext", "noext", std::nullopt},
      {"trailing.", "trailing.", ""},     {"..gz", "..gz", "gz"},
      {"a/b/", "b", std::nullopt},        {"a/b.d/.", "b.d", "d"},
      {".", std::nullopt, std::nullopt},  {"./", std::nullopt, std::nullopt},
      {"..", std::nullopt, std::nullopt}, {"a/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},  {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(extension(c.path), c.ext) << c.path;
  }
}

TEST(Paths, LossyTextReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in;
    std::string out;
    bool valid;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each maximal invalid run becomes one U+FFFD, so a truncated sequence costs one replacement,
  // while a surrogate, an overlong form and a lead above U+10FFFF are replaced byte by byte.
  const Case cases[] = {
      {"plain.log", "plain.log", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", true},
      {"a\xFF"
       "b",
       "a" + fffd + "b", false},
      {"a\xE2\x82", "a" + fffd, false},                        // truncated at the end: one replacement
      {"\xF0\x9F\x98x", fffd + "x", false},                    // truncated inside: one replacement
      {"\xED\xA0\x80", fffd + fffd + fffd, false},             // surrogate: not valid UTF-8
      {"\xC0\xAF", fffd + fffd, false},                        // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, false},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_text(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_text(c.in), c.valid) << c.in;
  }
}

TEST(Paths, LowerCasingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(lower_ascii("TRACE.GZ"), "trace.gz");
  EXPECT_EQ(lower_ascii("/Home/DESCARGAS/x-1"), "/home/descargas/x-1");
  // Bytes of multi-byte UTF-8 sequences stay as they are; only A-Z change.
  EXPECT_EQ(lower_ascii("\xC3\x84X"), "\xC3\x84x");
}

TEST(Paths, PrefixComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  };
  // Repeated slashes, "." components and a trailing slash on the prefix are ignored; "/mediafiles"
  // fails because components are compared whole, not as text.
  const Case cases[] = {
      {"/media/x", "/media", true}, {"/mediafiles/x", "/media", false}, {"/media", "/media", true},
      {"/anything", "/", true},     {"/a//b/./c", "/a/b", true},        {"/a", "/a/b", false},
      {"/a/b", "/a/b/", true},      {"relative/x", "/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(starts_with_components(c.path, c.prefix), c.expected) << c.path;
}

TEST(Paths, CanonicalResolvesLinksAndFailsWhenMissing) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real" / "sub");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "via");
  // The link and the "." are both resolved, so the result names the real folder.
  auto c = canonical_path(tmp.path() / "via" / "." / "sub");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value(), tmp.path() / "real" / "sub");
  auto missing = canonical_path(tmp.path() / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(Walk, DeepChainIsPreOrderInListingOrderWithFewHandles) {
  TempDir tmp;
  fs::path dir = tmp.path() / "root";
  // Builds root/d0/d1/.../d29, with files f and g in each level.
  for (int depth = 0; depth < 30; ++depth) {
    std::string name = std::to_string(depth);
    name.insert(name.begin(), 'd');
    dir /= name;
    write_file(dir / "f", "x");
    write_file(dir / "g", "y");
  }
  // The walk reports the root itself first, so the expected list starts with it.
  std::vector<fs::path> expected{tmp.path() / "root"};
  reference_walk(tmp.path() / "root", expected);

  const std::size_t before = open_fd_count();
  std::size_t max_fds = 0;
  const auto entries = walk_all(tmp.path() / "root", &max_fds);
  std::vector<fs::path> got;
  for (const auto& e : entries) got.push_back(e.path);
  EXPECT_EQ(got, expected);
  // 30 levels of one folder and two files each, plus the root.
  EXPECT_EQ(got.size(), 1u + 30u * 3u);
  // The peak stays close to the baseline even at depth 30, so the walk cannot hold one descriptor
  // per level.
  EXPECT_LE(max_fds, before + 10);
  for (const auto& e : entries) {
    const auto rel = fs::relative(e.path, tmp.path() / "root");
    const std::size_t below =
        rel == "." ? 0 : static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
    EXPECT_EQ(e.depth, below) << e.path;
  }
}

TEST(Walk, LinksBelowRootAreReportedNotFollowedButALinkedRootIsWalked) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  write_file(root / "a.txt", "a");
  write_file(tmp.path() / "outside" / "o.txt", "o");
  fs::create_directory_symlink(tmp.path() / "outside", root / "dirlink");
  fs::create_symlink(root / "a.txt", root / "filelink");
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);

  const auto entries = walk_all(root);
  // root, a.txt, dirlink, filelink and pipe; nothing is reported from the folder the link points
  // to.
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& e : entries) {
    EXPECT_NE(e.path, root / "dirlink" / "o.txt");
    const std::string name = e.path.filename();
    if (name == "dirlink" || name == "filelink") {
      EXPECT_EQ(e.type, EntryType::symlink) << name;
    } else if (name == "a.txt") {
      EXPECT_EQ(e.type, EntryType::regular);
    } else if (name == "pipe") {
      EXPECT_EQ(e.type, EntryType::other);
    }
  }
  EXPECT_EQ(entries[0].type, EntryType::directory);

  // A root given as a link is reported as a symlink but still walked, and its children keep the
  // link's path.
  fs::create_directory_symlink(root, tmp.path() / "rootlink");
  const auto linked = walk_all(tmp.path() / "rootlink");
  ASSERT_EQ(linked.size(), 5u);
  EXPECT_EQ(linked[0].type, EntryType::symlink);
  EXPECT_EQ(linked[0].path, tmp.path() / "rootlink");
  EXPECT_EQ(linked[1].path.parent_path(), tmp.path() / "rootlink");
}

TEST(Walk, SkipLeavesOutTheSubtreeOnly) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  write_file(root / "skip" / "inner" / "x", "x");
  write_file(root / "keep" / "y", "y");
  DirectoryWalk walk(root);
  std::vector<fs::path> seen;
  while (auto item = walk.next()) {
    ASSERT_TRUE(item->ok());
    seen.push_back(item->value().path);
    // Called right after the "skip" folder is yielded, so the folder itself is listed but nothing
    // below it is.
    if (item->value().path.filename() == "skip") walk.skip_current_dir();
  }
  // Sorted because the listing order within a folder is not fixed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<fs::path>{root, root / "keep", root / "keep" / "y", root / "skip"}));
}

TEST(Walk, AFolderSwappedForALinkIsNotEntered) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  write_file(root / "sub" / "inside", "i");
  write_file(tmp.path() / "outside" / "secret", "s");
  DirectoryWalk walk(root);
  std::vector<fs::path> seen;
  while (auto item = walk.next()) {
    // Errors are ignored because swapping the folder may make the walk report one.
    if (!item->ok()) continue;
    seen.push_back(item->value().path);
    if (item->value().path.filename() == "sub") {
      fs::remove_all(root / "sub");
      // The swap happens right after "sub" is yielded and before it is entered.
      fs::create_directory_symlink(tmp.path() / "outside", root / "sub");
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), root / "sub" / "secret"), 0);
}

// The parent of a folder not yet entered is swapped for a link to a folder outside that holds a
// folder of the same name: the walk must not end up listing it.
TEST(Walk, AParentSwappedForALinkBeforeItsSubfolderIsEnteredIsNotFollowed) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  write_file(root / "a" / "b" / "inside", "i");
  write_file(tmp.path() / "outside" / "b" / "secret", "s");
  // Once the original folder is moved aside and kept, once it is deleted.
  for (const bool keep_original : {true, false}) {
    DirectoryWalk walk(root);
    std::vector<std::string> seen;
    while (auto item = walk.next()) {
      if (!item->ok()) continue;
      seen.push_back(item->value().path.filename());
      // The swap happens when a/b is yielded, before b is entered, and the link's target holds a
      // "b" of its own.
      if (item->value().path == root / "a" / "b") {
        if (keep_original) {
          fs::rename(root / "a", tmp.path() / "moved");
        } else {
          fs::remove_all(root / "a");
        }
        fs::create_directory_symlink(tmp.path() / "outside", root / "a");
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "secret"), 0) << keep_original;
    // Removes the link and puts the tree back as it was, so the next iteration starts the same
    // way.
    fs::remove(root / "a");
    if (keep_original) fs::rename(tmp.path() / "moved", root / "a");
    write_file(root / "a" / "b" / "inside", "i");
  }
}

// A chain 3,000 folders deep (about 6 KB of path, beyond the 4 KB the system accepts in one path),
// with a second deep branch beside it below "x": whichever branch comes first, the walk closes the
// handles far above it and must reopen "x" to enter the other.
TEST(Walk, TreeDeeperThanAnyPathIsWalkedWholeWithTenHandles) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const lumora::testing::TreeRemover remover(root);
  // The callback gets each level and a descriptor for that folder; the count below expects three
  // "f" files, including f3000 at the bottom.
  const fs::path bottom = lumora::testing::make_chain(root / "x", 3000, "d", [](std::size_t level, int dir) {
    if (level % 1000 == 0) lumora::testing::write_at(dir, "f" + std::to_string(level), "x");
  });
  lumora::testing::make_chain(root / "x", 20, "e",
                              [](std::size_t, int dir) { lumora::testing::write_at(dir, "g", "y"); });
  // The path of the bottom is longer than PATH_MAX, so the walk cannot reach it by full path.
  ASSERT_GT(bottom.native().size(), std::size_t(PATH_MAX));

  const std::size_t before = open_fd_count();
  std::size_t max_fds = 0;
  const auto entries = walk_all(root, &max_fds);
  EXPECT_LE(max_fds, before + 10);
  // root, x, 3,000 d and 3 files on that branch, 20 e and 20 g on the other.
  EXPECT_EQ(entries.size(), 1u + 1u + 3000u + 3u + 20u + 20u);
  // Pre-order: every entry follows its folder, or a later entry of an ancestor's.
  std::vector<fs::path> open_folders;
  for (const auto& e : entries) {
    if (e.depth > 0) {
      while (!open_folders.empty() && open_folders.back() != e.path.parent_path()) open_folders.pop_back();
      ASSERT_FALSE(open_folders.empty()) << e.path.native().substr(0, 80);
    }
    // The stack height equals the entry's depth, since it holds the root and each folder on the
    // way down.
    EXPECT_EQ(e.depth, open_folders.size());
    if (e.type == EntryType::directory) open_folders.push_back(e.path);
  }
  const auto deepest = std::find_if(entries.begin(), entries.end(),
                                    [](const DirEntry& e) { return e.path.filename() == "f3000"; });
  ASSERT_NE(deepest, entries.end());
  EXPECT_EQ(deepest->path, bottom / "f3000");
  EXPECT_EQ(deepest->type, EntryType::regular);
}

TEST(Walk, BelowRootIsThePathPartUnderTheRoot) {
  TempDir tmp;
  write_file(tmp.path() / "r" / "s" / "f", "x");
  for (const std::string& root :
       {(tmp.path() / "r").native(), (tmp.path() / "r").native() + "/", (tmp.path() / "r").native() + "//"}) {
    DirectoryWalk walk(root);
    std::vector<std::string> below;
    while (auto item = walk.next()) {
      ASSERT_TRUE(item->ok());
      // The root and its trailing slashes are stripped, so the three spellings of the root give
      // the same parts.
      below.emplace_back(walk.below_root(item->value()));
    }
    EXPECT_EQ(below, (std::vector<std::string>{"", "s", "s/f"})) << root;
    ASSERT_NE(walk.root_handle(), nullptr);
    // The handle outlives the walk's own use of it.
    const auto handle = walk.root_handle();
    // The handle is opened by the walk but is still usable after the walk has ended.
    auto file = open_beneath(handle->get(), "s/f", O_RDONLY);
    EXPECT_TRUE(file.ok());
  }
}

// What open_beneath opens and refuses, resolving whole paths and name by name.
TEST(OpenBeneath, OpensAtAnyDepthAndFollowsNoLink) {
  TempDir tmp;
  const fs::path top = tmp.path() / "top";
  const lumora::testing::TreeRemover remover(top);
  write_file(top / "a" / "b" / "file", "content");
  write_file(tmp.path() / "outside" / "b" / "file", "secret");
  fs::create_directory_symlink(tmp.path() / "outside", top / "via");
  fs::create_symlink(top / "a" / "b" / "file", top / "a" / "b" / "link");
  // Only the folder at level 3000 holds a file, so the relative path below is 3,000 "d/" parts
  // plus "bottom".
  const fs::path deep = lumora::testing::make_chain(top, 3000, "d", [](std::size_t level, int dir) {
    if (level == 3000) lumora::testing::write_at(dir, "bottom", "deep");
  });
  std::string deep_relative;
  for (int i = 0; i < 3000; ++i) deep_relative += "d/";
  deep_relative += "bottom";

  // The directory descriptor every case opens beneath.
  const Fd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(dir.get(), 0);
  const struct {
    std::string relative;
    const char* content;  // null: the open fails
  } cases[] = {
      {"a/b/file", "content"}, {"a/b/link", nullptr},  // a link at the end
      {"via/b/file", nullptr},                         // a link on the way
      {"a/missing", nullptr},  {deep_relative, "deep"},
  };
  for (const bool whole : {true, false}) {
    // Switches between resolving the path in one call and opening it name by name; both modes must
    // give the same results.
    set_whole_paths_for_testing(whole);
    for (const auto& c : cases) {
      auto fd = open_beneath(dir.get(), c.relative, O_RDONLY);
      const std::string label = c.relative.substr(0, 20) + (whole ? " (whole)" : " (by names)");
      ASSERT_EQ(fd.ok(), c.content != nullptr) << label;
      if (!fd.ok()) continue;
      char buffer[16] = {};
      const ssize_t n = ::read(fd.value().get(), buffer, sizeof buffer);
      // A failed read returns -1, so the length falls back to zero instead of being cast.
      EXPECT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0), c.content) << label;
    }
  }
  // Whole-path mode is set back, and a link at the end is reported with the system's "too many
  // levels of symbolic links" error.
  set_whole_paths_for_testing(true);
  EXPECT_EQ(open_beneath(dir.get(), "a/b/link", O_RDONLY).error().text(),
            "Too many levels of symbolic links (os error 40)");
}

TEST(Walk, MissingRootGivesOneErrorThenEnds) {
  TempDir tmp;
  DirectoryWalk walk(tmp.path() / "missing");
  auto first = walk.next();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->ok());
  EXPECT_EQ(first->error().text(), "No such file or directory (os error 2)");
  // After the error the walk yields nothing more.
  EXPECT_FALSE(walk.next().has_value());
}

TEST(Disks, BlockBackedMountsWithTheirKinds) {
  TempDir tmp;
  const fs::path sys = tmp.path() / "block";
  // Folders named major:minor stand in for sysfs; queue/rotational "1" means hard disk, "0" solid
  // state, and a missing file or other value leaves the kind undetermined.
  write_file(sys / "8:0" / "queue" / "rotational", "1\n");
  fs::create_directories(sys / "8:0" / "sda1");
  // 8:1 has no queue of its own, so its kind comes from the disk that holds it, 8:0.
  fs::create_directory_symlink(sys / "8:0" / "sda1", sys / "8:1");  // a partition, as sysfs lays it out
  write_file(sys / "259:0" / "queue" / "rotational", "0\n");
  fs::create_directories(sys / "7:0");                        // no queue: undetermined
  write_file(sys / "253:0" / "queue" / "rotational", "2\n");  // odd value: undetermined
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
      "24 22 259:0 / /mnt/fast\\040disk rw shared:5 master:2 - ext4 /dev/nvme0n1 rw\n"
      "25 22 7:0 / /snap/x rw - squashfs /dev/loop0 ro\n"
      "26 22 253:0 /sub /srv rw - xfs /dev/dm-0 rw\n"
      "27 22 259:0 / /data rw - ext4 /dev/nvme0n1 rw\n"
      "28 27 8:1 / /data rw - ext4 /dev/sda1 rw\n"  // mounted over the one before
      "29 22 8:1 / /scratch rw - ext4 /dev/sda1 rw\n"
      "30 29 0:40 / /scratch rw - tmpfs tmpfs rw\n"  // hides a disk with memory
      "garbage\n";
  // Only mounts backed by a listed block device are kept, in mountinfo order. \040 is decoded to a
  // space; a later mount at the same point replaces the earlier one's device, and one with no
  // block device hides it; the bad line is skipped.
  const auto disks = list_disks(mountinfo, sys);
  ASSERT_EQ(disks.size(), 5u);
  EXPECT_EQ(disks[0].mount_point, "/");
  EXPECT_EQ(disks[0].kind, DiskKind::hard_disk);
  EXPECT_EQ(disks[1].mount_point, "/mnt/fast disk");
  EXPECT_EQ(disks[1].kind, DiskKind::solid_state);
  EXPECT_EQ(disks[2].mount_point, "/snap/x");
  EXPECT_EQ(disks[2].kind, DiskKind::undetermined);
  EXPECT_EQ(disks[3].mount_point, "/srv");
  EXPECT_EQ(disks[3].kind, DiskKind::undetermined);
  EXPECT_EQ(disks[4].mount_point, "/data");
  EXPECT_EQ(disks[4].kind, DiskKind::hard_disk);
}

TEST(Disks, SystemListHasAbsoluteMountPoints) {
  // Checks the real system's list, so only a property that holds on any host is tested.
  for (const Disk& d : list_disks()) EXPECT_TRUE(d.mount_point.is_absolute()) << d.mount_point;
}

TEST(Mapping, FileIsMappedWholeAndOutlivesItsDescriptor) {
  TempDir tmp;
  const std::string content(10000, 'q');
  write_file(tmp.path() / "f", content + "end");
  write_file(tmp.path() / "empty", "");
  int fd = open((tmp.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
  auto m = Mapping::map_file(fd);
  // The descriptor is closed before the mapping is read, so the mapping must not depend on it.
  close(fd);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(text_of(m.value()), content + "end");

  Mapping moved = std::move(m.value());
  // Moving out leaves the source empty rather than sharing the pages.
  EXPECT_TRUE(m.value().empty());
  EXPECT_EQ(moved.size(), content.size() + 3);

  fd = open((tmp.path() / "empty").c_str(), O_RDONLY | O_CLOEXEC);
  // An empty file maps to an empty mapping instead of failing.
  auto e = Mapping::map_file(fd);
  close(fd);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(e.value().empty());
}

TEST(Mapping, WhatCannotBeMappedFailsAtOnceWithTheSystemError) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
  fs::create_directory(tmp.path() / "dir");
  struct Case {
    fs::path path;
    int code;
  };
  const Case cases[] = {{tmp.path() / "pipe", ENODEV}, {tmp.path() / "dir", EISDIR}, {"/dev/null", ENODEV}};
  for (const Case& c : cases) {
    // O_NONBLOCK lets the fifo be opened for reading without waiting for a writer.
    const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0) << c.path;
    auto m = Mapping::map_file(fd);
    close(fd);
    ASSERT_FALSE(m.ok()) << c.path;
    EXPECT_EQ(m.error().text(), os_error(c.code).text()) << c.path;
  }
}

TEST(Mapping, AnonymousZerosAreZeroAndReadOnly) {
  auto m = Mapping::anonymous_zeros(1);
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m.value().size(), 1u);
  EXPECT_EQ(m.value().data()[0], 0);
  // A size that is not a whole number of pages is still zero in every byte it exposes.
  auto big = Mapping::anonymous_zeros(3 * 4096 + 5);
  ASSERT_TRUE(big.ok());
  EXPECT_TRUE(
      std::all_of(big.value().bytes().begin(), big.value().bytes().end(), [](auto b) { return b == 0; }));
  // The threadsafe style runs the death statement in a freshly executed child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto* p = const_cast<volatile std::uint8_t*>(m.value().data());
        *p = 1;
      },
      died_of(SIGSEGV), "");
}

TEST(TruncationGuard, BytesOfATruncatedFileReadAsZeros) {
  TempDir tmp;
  const long page = sysconf(_SC_PAGESIZE);
  const fs::path path = tmp.path() / "shrinking";
  struct Case {
    std::size_t keep;
  };
  // Each pass rewrites the file, maps it, then truncates it to keep bytes, e.g. one page plus 10,
  // leaving the rest of the mapping past the file's new end.
  for (const Case c : {Case{static_cast<std::size_t>(page) + 10}, Case{0}, Case{1}}) {
    const std::size_t length = static_cast<std::size_t>(page) * 3 + 100;
    write_file(path, std::string(length, 'x'));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto m = Mapping::map_file(fd);
    close(fd);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.keep)), 0);
    std::size_t kept = 0, zeros = 0;
    // Backwards first, so a fault in the middle of the mapping is met before its start.
    for (std::size_t i = length; i-- > 0;) {
      const std::uint8_t b = m.value().data()[i];
      kept += b == 'x';
      zeros += b == 0;
    }
    // Bytes inside the new length still read 'x' and every byte past it reads 0.
    EXPECT_EQ(kept, c.keep) << c.keep;
    EXPECT_EQ(zeros, length - c.keep) << c.keep;
  }
}

TEST(TruncationGuard, FaultsOutsideOurMappingsStillKill) {
  TempDir tmp;
  const fs::path path = tmp.path() / "foreign";
  write_file(path, std::string(3 * 4096, 'x'));
  // The guard is installed, yet the mapping below is made with mmap directly rather than through
  // Mapping.
  install_truncation_guard();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int fd = open(path.c_str(), O_RDONLY);
        void* raw = mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
        if (ftruncate(open(path.c_str(), O_WRONLY), 0) != 0) std::exit(3);
        volatile const char* p = static_cast<const char*>(raw);
        std::exit(p[2 * 4096]);
      },
      died_of(SIGBUS), "");
}

TEST(TruncationGuard, ManyLiveMappingsAreAllGuarded) {
  // More mappings than one registry block, released in a scattered order.
  TempDir tmp;
  const fs::path path = tmp.path() / "f";
  write_file(path, std::string(8192, 'x'));
  std::vector<Mapping> maps;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (int i = 0; i < 5000; ++i) {
    auto m = Mapping::map_file(fd);
    ASSERT_TRUE(m.ok());
    maps.push_back(std::move(m.value()));
  }
  close(fd);
  // Assigning an empty Mapping releases every even-indexed mapping, leaving the odd ones still
  // registered.
  for (std::size_t i = 0; i < maps.size(); i += 2) maps[i] = Mapping();
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  for (std::size_t i = 1; i < maps.size(); i += 2) {
    // Both the first and the last byte of each remaining mapping must read 0 after the file is
    // truncated to nothing.
    EXPECT_EQ(maps[i].data()[0], 0);
    EXPECT_EQ(maps[i].data()[8191], 0);
  }
}
