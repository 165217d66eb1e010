// Source ingest: which files a folder source gives, in which order, what each dataset holds, what a
// file source fails with, the storage probe, and the Linux faults (mapping limit, pipes, sockets).
#include "engine/ingest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/analysis.hpp"
#include "support/deep_tree.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace lumora::engine::ingest;
using lumora::platform::Disk;
using lumora::platform::DiskKind;
using lumora::platform::os_error;

using lumora::testing::TempDir;
using lumora::testing::write_file;

namespace {

// Copies the dataset's bytes into a string while the lease is alive; the Parking tests show that a
// lease keeps its bytes even after the file is removed, so the copy is made from the lease and not
// from the dataset.
std::string bytes_of(const Dataset& d) {
  const BytesLease lease = d.bytes();
  return std::string(reinterpret_cast<const char*>(lease.data()), lease.size());
}

// Every other option keeps its default, so a test that needs more sets those fields on the result.
IngestOptions with_mode(HardwareMode mode, bool include_all_dirs = false) {
  IngestOptions o;
  o.hardware_mode = mode;
  o.include_all_dirs = include_all_dirs;
  return o;
}

// Paths of the datasets relative to `base`, in dataset order.
std::vector<std::string> relative_paths(const IngestedRoot& r, const fs::path& base) {
  // lexically_relative works on the text alone, so paths under links, paths that no longer exist
  // and very deep paths all give a result without touching the disk.
  std::vector<std::string> out;
  for (const Dataset& d : r.datasets) out.push_back(d.path.lexically_relative(base).string());
  return out;
}

// Pre-order listing order of everything below `dir`, links not followed.
void listing_order(const fs::path& dir, const fs::path& base, std::vector<std::string>& out) {
  // symlink_status is used so a link to a folder shows up as an entry but is never descended into,
  // matching a walk that does not follow links. The order is whatever directory_iterator gives,
  // which is the system's listing order and not sorted.
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(base).string());
    if (e.symlink_status().type() == fs::file_type::directory) listing_order(e.path(), base, out);
  }
}

// `got` must hold exactly `expected`, in the order the system lists the tree.
void expect_walk_order(const std::vector<std::string>& got, const std::set<std::string>& expected,
                       const fs::path& tree, const fs::path& base) {
  // Comparing as sets checks membership only. The size check below catches a file taken twice,
  // because the set would fold the duplicate away.
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
  EXPECT_EQ(got.size(), expected.size()) << "a file was taken twice";
  std::vector<std::string> order;
  listing_order(tree, base, order);
  std::vector<std::string> want;
  // The full listing also holds folders, links, the pipe, the socket and files in excluded
  // folders; filtering it down to the expected paths gives the order the ingest must reproduce.
  for (const auto& p : order) {
    if (expected.count(p) != 0) want.push_back(p);
  }
  EXPECT_EQ(got, want);
}

// Leaves a socket file at `path`: bind creates it and close does not remove it.
void make_socket(const fs::path& path) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path is a fixed array, and strcpy also writes the terminating null, so the path must be
  // strictly shorter than the array.
  ASSERT_LT(path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);
}

// The folder of the walk rules: what is kept, what is left out, and why.
class FolderRules : public testing::Test {
 protected:
  // The names sit next to the excluded ones to show that the rule is exact and case-sensitive: a
  // file named build, the folders Build, build2 and DIST, and TRACE.GZ (not treated as compressed)
  // are all kept. Each excluded folder holds x.log, and sub/build shows the exclusion at any
  // depth. The links, the pipe and the socket are not regular files and are absent from kept_.
  void SetUp() override {
    src_ = tmp_.path() / "src";
    write_file(src_ / "a.txt", "alpha");
    write_file(src_ / "empty.log", "");
    write_file(src_ / ".env", "env");
    write_file(src_ / "build", "a file named build");
    write_file(src_ / "trace.gz", "\x1f\x8b packed");
    write_file(src_ / "TRACE.GZ", "upper");
    write_file(src_ / "logs.tar.gz", "tarball");
    write_file(src_ / "Build" / "b.txt", "b");
    write_file(src_ / "DIST" / "d.txt", "d");
    write_file(src_ / "build2" / "c.txt", "c");
    write_file(src_ / "sub" / "deep" / "e.txt", "e");
    for (const char* excluded : {".git", "vendor", "node_modules", "dist", "target", ".cache"}) {
      write_file(src_ / excluded / "x.log", "hidden");
    }
    write_file(src_ / "sub" / "build" / "y.log", "hidden");
    fs::create_symlink(src_ / "a.txt", src_ / "link_to_file");
    fs::create_directory_symlink(src_ / "Build", src_ / "link_to_dir");
    ASSERT_EQ(mkfifo((src_ / "pipe").c_str(), 0600), 0);
    make_socket(src_ / "sock");
  }

  // Paths relative to the temporary folder, so each starts with "src/".
  const std::set<std::string> kept_ = {"src/a.txt",        "src/empty.log",     "src/.env",
                                       "src/build",        "src/trace.gz",      "src/TRACE.GZ",
                                       "src/logs.tar.gz",  "src/Build/b.txt",   "src/DIST/d.txt",
                                       "src/build2/c.txt", "src/sub/deep/e.txt"};
  TempDir tmp_;
  fs::path src_;
};

}  // namespace

// The same files in the same order whatever the hardware mode, and the root is reported as passed
// in.
TEST_F(FolderRules, KeepsRegularFilesOutsideExcludedFoldersInWalkOrder) {
  for (HardwareMode mode : {kHardwareAuto, kHardwareHdd, kHardwareSsd}) {
    auto r = ingest_root(src_, with_mode(mode));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().root, src_);
    expect_walk_order(relative_paths(r.value(), tmp_.path()), kept_, src_, tmp_.path());
  }
}

// Datasets are compared index by index, so both strategies must also give the same order; only the
// recorded hardware mode may differ.
TEST_F(FolderRules, BothOpeningStrategiesGiveTheSameDatasets) {
  auto hdd = ingest_root(src_, with_mode(kHardwareHdd));
  auto ssd = ingest_root(src_, with_mode(kHardwareSsd));
  ASSERT_TRUE(hdd.ok() && ssd.ok());
  ASSERT_EQ(hdd.value().datasets.size(), ssd.value().datasets.size());
  for (std::size_t i = 0; i < hdd.value().datasets.size(); ++i) {
    const Dataset& a = hdd.value().datasets[i];
    const Dataset& b = ssd.value().datasets[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    EXPECT_EQ(a.compressed, b.compressed);
    EXPECT_EQ(a.hardware_mode, kHardwareHdd);
    EXPECT_EQ(b.hardware_mode, kHardwareSsd);
  }
}

// A name ending in lowercase ".gz" gets a one-byte zero placeholder and the compressed flag
// instead of its contents; "TRACE.GZ" keeps its real bytes. The placeholder length is checked on
// data too. Files not in the table are ignored.
TEST_F(FolderRules, DatasetsHoldTheirBytesOrTheCompressedPlaceholder) {
  auto r = ingest_root(src_, with_mode(kHardwareSsd));
  ASSERT_TRUE(r.ok());
  struct Want {
    std::string bytes;
    bool compressed;
  };
  const std::map<std::string, Want> want = {
      {"a.txt", {"alpha", false}},
      {"empty.log", {"", false}},
      {"trace.gz", {std::string(1, '\0'), true}},
      {"TRACE.GZ", {"upper", false}},
      {"logs.tar.gz", {std::string(1, '\0'), true}},
  };
  for (const Dataset& d : r.value().datasets) {
    const auto it = want.find(d.path.filename().string());
    if (it == want.end()) continue;
    EXPECT_EQ(bytes_of(d), it->second.bytes) << d.path;
    EXPECT_EQ(d.data.size(), it->second.bytes.size()) << d.path;
    EXPECT_EQ(d.compressed, it->second.compressed) << d.path;
    EXPECT_FALSE(d.parked);
  }
}

// With include_all_dirs the files inside every excluded folder, including sub/build, join the kept
// ones, still in listing order.
TEST_F(FolderRules, IncludeAllDirsWalksEveryFolder) {
  auto r = ingest_root(src_, with_mode(kHardwareHdd, true));
  ASSERT_TRUE(r.ok());
  std::set<std::string> all = kept_;
  for (const char* excluded : {".git", "vendor", "node_modules", "dist", "target", ".cache"}) {
    all.insert("src/" + std::string(excluded) + "/x.log");
  }
  all.insert("src/sub/build/y.log");
  expect_walk_order(relative_paths(r.value(), tmp_.path()), all, src_, tmp_.path());
}

// Each excluded folder passed as the root is itself excluded by its name: the ingest succeeds with
// no datasets, while include_all_dirs gives the one x.log or y.log inside it.
TEST_F(FolderRules, ExcludedRootYieldsNothingUnlessAllDirsAreWanted) {
  // The folder named build sits under sub/ (the top-level "build" is a file).
  for (const fs::path& root : {src_ / ".cache", src_ / "sub" / "build", src_ / "node_modules",
                               src_ / "vendor", src_ / "dist", src_ / "target", src_ / ".git"}) {
    auto plain = ingest_root(root, with_mode(kHardwareSsd));
    ASSERT_TRUE(plain.ok()) << root;
    EXPECT_TRUE(plain.value().datasets.empty()) << root;
    auto all = ingest_root(root, with_mode(kHardwareSsd, true));
    ASSERT_TRUE(all.ok()) << root;
    EXPECT_EQ(all.value().datasets.size(), 1u) << root;
  }
  // A trailing separator does not hide the name.
  auto slash = ingest_root(src_.string() + "/vendor/", with_mode(kHardwareSsd));
  ASSERT_TRUE(slash.ok());
  EXPECT_TRUE(slash.value().datasets.empty());
}

TEST_F(FolderRules, DotRootIsExcludedByItsName) {
  // The working directory is restored before any ASSERT, since a failing ASSERT returns at once
  // and would leave later tests running in the wrong folder.
  const fs::path before = fs::current_path();
  fs::current_path(src_ / "Build");
  auto plain = ingest_root(".", with_mode(kHardwareSsd));
  auto all = ingest_root(".", with_mode(kHardwareSsd, true));
  fs::current_path(before);
  ASSERT_TRUE(plain.ok() && all.ok());
  // Build itself is not an excluded name, so the empty result comes from the "." root; the dataset
  // path keeps the "./" form it was given.
  EXPECT_TRUE(plain.value().datasets.empty());
  ASSERT_EQ(all.value().datasets.size(), 1u);
  EXPECT_EQ(all.value().datasets[0].path, fs::path("./b.txt"));
}

TEST_F(FolderRules, ARootThatLinksToAFolderIsWalkedUnderItsOwnPath) {
  const fs::path link = tmp_.path() / "linked";
  fs::create_directory_symlink(src_, link);
  auto r = ingest_root(link, with_mode(kHardwareSsd));
  ASSERT_TRUE(r.ok());
  std::set<std::string> expected;
  // substr(3) drops "src" and keeps the slash, so "src/a.txt" becomes "linked/a.txt".
  for (const auto& p : kept_) expected.insert("linked" + p.substr(3));
  expect_walk_order(relative_paths(r.value(), tmp_.path()), expected, link, tmp_.path());
  // Even named like an excluded folder, a linked root is walked.
  const fs::path named = tmp_.path() / "node_modules";
  // A link named node_modules pointing at Build: the root is a link and not a folder, and it still
  // gives Build's one file, b.txt.
  fs::create_directory_symlink(src_ / "Build", named);
  auto n = ingest_root(named, with_mode(kHardwareSsd));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value().datasets.size(), 1u);
}

// An empty folder is a success with zero datasets, not an error.
TEST(Ingest, EmptyFolderGivesNoDatasets) {
  TempDir tmp;
  auto r = ingest_root(tmp.path(), with_mode(kHardwareSsd));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().datasets.empty());
}

TEST(Ingest, FileSourceGivesOneDatasetUnderItsConfiguredPath) {
  TempDir tmp;
  write_file(tmp.path() / "disk image", "raw bytes");
  write_file(tmp.path() / "trace.gz", "packed");
  write_file(tmp.path() / "TRACE.GZ", "plain");
  struct Case {
    std::string name;
    std::string bytes;
    bool compressed;
  };
  const Case cases[] = {{"disk image", "raw bytes", false},
                        {"trace.gz", std::string(1, '\0'), true},
                        {"TRACE.GZ", "plain", false}};
  for (const Case& c : cases) {
    // The path as configured, not a canonical form of it.
    const fs::path configured = tmp.path() / "." / c.name;
    auto r = ingest_root(configured, with_mode(kHardwareHdd));
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r.value().datasets.size(), 1u);
    const Dataset& d = r.value().datasets[0];
    EXPECT_EQ(d.path, configured);
    EXPECT_EQ(r.value().root, configured);
    EXPECT_EQ(bytes_of(d), c.bytes) << c.name;
    EXPECT_EQ(d.compressed, c.compressed) << c.name;
  }
}

// Both a missing file and a path below a missing folder report ENOENT, written as the system
// message followed by "(os error 2)".
TEST(Ingest, FileSourceThatCannotBeOpenedFailsWithTheSystemError) {
  TempDir tmp;
  auto missing = ingest_root(tmp.path() / "missing.log", with_mode(kHardwareSsd));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto below_file = ingest_root(tmp.path() / "missing" / "x", with_mode(kHardwareSsd));
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error().text(), "No such file or directory (os error 2)");
}

// Opening a FIFO for reading blocks until a writer appears, so the ingest runs on another thread
// under a ten-second limit. The pipe must fail with ENODEV and the socket with ENXIO.
TEST(Ingest, PipesAndSocketsAsSourcesFailAtOnce) {
  TempDir tmp;
  ASSERT_EQ(mkfifo((tmp.path() / "pipe.log").c_str(), 0600), 0);
  make_socket(tmp.path() / "sock");
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {{tmp.path() / "pipe.log", os_error(ENODEV).text()},
                        {tmp.path() / "sock", os_error(ENXIO).text()}};
  for (const Case& c : cases) {
    auto pending =
        std::async(std::launch::async, [&] { return ingest_root(c.path, with_mode(kHardwareSsd)); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Unblock a reader stuck on the pipe so the test can end.
      close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << c.path << " blocked";
    }
    auto r = pending.get();
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// A file is marked quoted when a double quote appears among its first 8192 bytes (positions 0 to
// 8191) or when the quoted option is set. For example, a quote at 8191 gives true and one at 8192
// gives false. For .gz files a quote at 0 is not seen, yet the option still sets the flag.
TEST(Ingest, QuoteCheckLooksAtTheFirst8192BytesOnly) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::size_t length;
    std::ptrdiff_t quote_at;  // -1: none
    bool option;
    bool quoted;
  };
  const Case cases[] = {
      {"at8191.csv", 9000, 8191, false, true}, {"at8192.csv", 9000, 8192, false, false},
      {"at0.csv", 1, 0, false, true},          {"short.csv", 10, 9, false, true},
      {"none.csv", 9000, -1, false, false},    {"option.csv", 9000, -1, true, true},
      {"empty.csv", 0, -1, false, false},      {"packed.gz", 100, 0, false, false},
      {"packed2.gz", 100, -1, true, true},
  };
  for (const Case& c : cases) {
    std::string content(c.length, 'a');
    if (c.quote_at >= 0) content[static_cast<std::size_t>(c.quote_at)] = '"';
    write_file(tmp.path() / c.name, content);
    IngestOptions o = with_mode(kHardwareSsd);
    o.quoted = c.option;
    auto outcome = open_dataset(tmp.path() / c.name, o);
    ASSERT_TRUE(std::holds_alternative<Dataset>(outcome)) << c.name;
    EXPECT_EQ(std::get<Dataset>(outcome).quoted, c.quoted) << c.name;
  }
}

// Each option is copied onto the dataset as given, every registered parser is attached, and the
// line index and chunks start empty. A plain second open shows the defaults: a comma delimiter and
// no forced format.
TEST(Ingest, OptionsAreCopiedOntoEachDataset) {
  TempDir tmp;
  write_file(tmp.path() / "f.csv", "x;y\n");
  IngestOptions o = with_mode(kHardwareHdd);
  o.delimiter = ';';
  o.skip_lines = 3;
  o.has_header = false;
  o.forced_format = "csv";
  auto outcome = open_dataset(tmp.path() / "f.csv", o);
  ASSERT_TRUE(std::holds_alternative<Dataset>(outcome));
  const Dataset& d = std::get<Dataset>(outcome);
  EXPECT_EQ(d.delimiter, ';');
  EXPECT_EQ(d.skip_lines, 3u);
  EXPECT_FALSE(d.has_header);
  EXPECT_EQ(d.forced_format, std::optional<std::string>("csv"));
  EXPECT_EQ(d.hardware_mode, kHardwareHdd);
  EXPECT_EQ(d.parsers.size(), lumora::parsers::parser_registry().size());
  EXPECT_TRUE(d.line_index.form.index() == 0 && d.chunks.empty());

  auto plain = open_dataset(tmp.path() / "f.csv", with_mode(kHardwareSsd));
  ASSERT_TRUE(std::holds_alternative<Dataset>(plain));
  EXPECT_EQ(std::get<Dataset>(plain).delimiter, ',');
  EXPECT_FALSE(std::get<Dataset>(plain).forced_format.has_value());
}

// By default no index is built, even for a three-line file; only clearing no_index builds one.
TEST(Ingest, LineIndexIsBuiltOnlyWhenAsked) {
  TempDir tmp;
  write_file(tmp.path() / "lines.log", "one\ntwo\nthree\n");
  IngestOptions o = with_mode(kHardwareSsd);
  o.has_header = false;
  auto none = open_dataset(tmp.path() / "lines.log", o);
  ASSERT_TRUE(std::holds_alternative<Dataset>(none));
  EXPECT_EQ(std::get<Dataset>(none).line_index.size(), 0u);
  o.no_index = false;
  auto indexed = open_dataset(tmp.path() / "lines.log", o);
  ASSERT_TRUE(std::holds_alternative<Dataset>(indexed));
  EXPECT_GT(std::get<Dataset>(indexed).line_index.size(), 0u);
}

// A folder passed to open_dataset is either Skipped or an EISDIR error, depending on its name. In
// these cases "data" and "archive.zip" are skipped, while "syslogs", "Catalog" and "old.JSON"
// fail, and a forced format makes "data" fail too.
TEST(Ingest, OnlyDirectoriesThatFailTheNameTestAreSkipped) {
  TempDir tmp;
  const std::string is_dir = os_error(EISDIR).text();
  struct Case {
    const char* dir;
    bool forced;
    bool skipped;
  };
  const Case cases[] = {
      {"data", false, true},      {"syslogs", false, false}, {"Catalog", false, false},
      {"old.JSON", false, false}, {"data", true, false},     {"archive.zip", false, true},
  };
  for (const Case& c : cases) {
    fs::create_directories(tmp.path() / c.dir);
    IngestOptions o = with_mode(kHardwareSsd);
    if (c.forced) o.forced_format = "raw";
    auto outcome = open_dataset(tmp.path() / c.dir, o);
    if (c.skipped) {
      EXPECT_TRUE(std::holds_alternative<Skipped>(outcome)) << c.dir;
    } else {
      ASSERT_TRUE(std::holds_alternative<lumora::platform::Error>(outcome)) << c.dir;
      EXPECT_EQ(std::get<lumora::platform::Error>(outcome).text(), is_dir) << c.dir;
    }
  }
  // Files go on whatever their name.
  write_file(tmp.path() / "notes.txt", "n");
  EXPECT_TRUE(
      std::holds_alternative<Dataset>(open_dataset(tmp.path() / "notes.txt", with_mode(kHardwareSsd))));
}

TEST(IsHdd, DeepestMountPointDecides) {
  // The paths below end in folders that do not exist, so they are matched as written. The deepest
  // mount point containing the path decides, matched whole component by component: "/database" is
  // not under "/data", so "/" (solid state) answers.
  const std::vector<Disk> ssd_root_hdd_data = {{"/", DiskKind::solid_state}, {"/data", DiskKind::hard_disk}};
  const std::vector<Disk> hdd_root_nested = {
      {"/", DiskKind::hard_disk}, {"/data", DiskKind::solid_state}, {"/data/odd", DiskKind::undetermined}};
  // Two entries for the same mount point with different kinds give false here.
  const std::vector<Disk> equal_length = {{"/data", DiskKind::solid_state}, {"/data", DiskKind::hard_disk}};
  const std::vector<Disk> media = {{"/media", DiskKind::hard_disk}};
  struct Case {
    const std::vector<Disk>* disks;
    const char* path;
    bool hdd;
  };
  const Case cases[] = {
      {&ssd_root_hdd_data, "/data/lumora-missing/x.log", true},
      {&ssd_root_hdd_data, "/database/lumora-missing", false},
      {&ssd_root_hdd_data, "/srv/lumora-missing", false},
      {&hdd_root_nested, "/data/lumora-missing", false},
      {&hdd_root_nested, "/data/odd/lumora-missing", false},
      {&hdd_root_nested, "/home/lumora-missing", true},
      {&equal_length, "/data/lumora-missing", false},
      {&media, "/mediafiles/lumora-missing", false},  // below no mount point; the name rule says no
      {&media, "/media/hdd-less/lumora-missing", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_hdd(c.path, *c.disks), c.hdd) << c.path;
}

// An existing path is resolved through the link to tmp/real, which is listed as a hard disk. A
// missing one cannot be resolved, so only "/" (solid state) matches.
TEST(IsHdd, CanonicalFormIsMatchedWhenThePathExists) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real" / "f");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "via");
  const std::vector<Disk> disks = {{"/", DiskKind::solid_state}, {tmp.path() / "real", DiskKind::hard_disk}};
  EXPECT_TRUE(is_hdd(tmp.path() / "via" / "f", disks));
  EXPECT_FALSE(is_hdd(tmp.path() / "via" / "missing", disks));  // kept as supplied: only "/" matches
}

// With an empty disk list only the name rule applies, and it ignores case. Descargas, a folder
// starting with "hdd" or "ext-" and "descargas2" count, while "hd", "external", "ext_backup" and
// the empty path do not.
TEST(IsHdd, NameRuleWhenNoDiskMatches) {
  struct Case {
    const char* path;
    bool hdd;
  };
  const Case cases[] = {
      {"/home/ana/Descargas/capture.pcap", true},
      {"/home/ana/DESCARGAS", true},
      {"relative/descargas2/x", true},
      {"/mnt/hdd2/x", true},
      {"/MNT/HDD/x", true},
      {"/media/hdd", true},
      {"/srv/ext-backup/f", true},
      {"/srv/EXT-1", true},
      {"/mnt/data/x", false},
      {"/mnt/hd/x", false},
      {"/srv/external", false},
      {"/srv/ext_backup", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_hdd(c.path, {}), c.hdd) << c.path;
}

// The answer depends on the machine's disks, so only that each call returns is checked.
TEST(IsHdd, SystemProbeAnswersForAnyPath) {
  TempDir tmp;
  // The system's disks decide; only that it answers, for existing and missing paths alike.
  (void)is_hdd(tmp.path());
  (void)is_hdd(tmp.path() / "missing");
  (void)is_hdd("");
  SUCCEED();
}

// With default options a folder is dropped when its name is one of the excluded ones, written in
// lowercase, or "." or "..". The same names as a regular file or a link are kept, and so is "/".
// include_all_dirs keeps every entry.
TEST(KeepWalkEntry, OnlyFoldersAreFilteredByName) {
  using lumora::platform::DirEntry;
  using lumora::platform::EntryType;
  struct Case {
    const char* path;
    EntryType type;
    bool keep;
  };
  const Case cases[] = {
      {"src/.git", EntryType::directory, false},     {"src/build", EntryType::directory, false},
      {"src/Build", EntryType::directory, true},     {"src/build2", EntryType::directory, true},
      {"src/target", EntryType::directory, false},   {"src/dist", EntryType::directory, false},
      {"src/build", EntryType::regular, true},       {"src/.env", EntryType::regular, true},
      {"src/.git", EntryType::symlink, true},        {".", EntryType::directory, false},
      {"..", EntryType::directory, false},           {"/", EntryType::directory, true},
      {"src/vendor/.", EntryType::directory, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_walk_entry(DirEntry{c.path, c.type, 1}, IngestOptions{}), c.keep) << c.path;
    IngestOptions all;
    all.include_all_dirs = true;
    EXPECT_TRUE(keep_walk_entry(DirEntry{c.path, c.type, 1}, all)) << c.path;
  }
}

// Folders with more files than the mapping budget park their datasets.
class Parking : public testing::Test {
 protected:
  // Resets the budget after each test so the tests that follow map their files.
  void TearDown() override { set_park_budget_for_testing(0); }
};

TEST_F(Parking, ParkedDatasetsReadTheirBytesOnDemand) {
  TempDir tmp;
  write_file(tmp.path() / "a.log", "first \"quoted\"");
  write_file(tmp.path() / "b.log", "second");
  write_file(tmp.path() / "c.gz", "packed");
  write_file(tmp.path() / "d.log", "");
  write_file(tmp.path() / "e.log", "gone soon");
  // The folder holds five files and the budget is four, so every dataset in it is parked; at a
  // budget of five, below, none is.
  set_park_budget_for_testing(4);
  for (HardwareMode mode : {kHardwareHdd, kHardwareSsd}) {
    auto r = ingest_root(tmp.path(), with_mode(mode));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().datasets.size(), 5u);
    std::map<std::string, const Dataset*> by_name;
    for (const Dataset& d : r.value().datasets) {
      // Parked datasets hold no data, yet the quoted and compressed flags were still worked out
      // while opening.
      EXPECT_TRUE(d.parked) << d.path;
      EXPECT_TRUE(d.data.empty()) << d.path;
      by_name[d.path.filename().string()] = &d;
    }
    EXPECT_EQ(bytes_of(*by_name["a.log"]), "first \"quoted\"");
    EXPECT_TRUE(by_name["a.log"]->quoted);
    EXPECT_EQ(bytes_of(*by_name["b.log"]), "second");
    EXPECT_FALSE(by_name["b.log"]->quoted);
    EXPECT_EQ(bytes_of(*by_name["c.gz"]), std::string(1, '\0'));
    EXPECT_TRUE(by_name["c.gz"]->compressed);
    EXPECT_EQ(bytes_of(*by_name["d.log"]), "");
    // A lease keeps its bytes even when the file goes away meanwhile.
    const BytesLease lease = by_name["e.log"]->bytes();
    fs::remove(tmp.path() / "e.log");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lease.data()), lease.size()), "gone soon");
    // After the removal a fresh call finds nothing and gives zero bytes, while the earlier lease
    // still holds "gone soon". The file is written again so the next mode sees all five.
    EXPECT_EQ(by_name["e.log"]->bytes().size(), 0u);
    write_file(tmp.path() / "e.log", "gone soon");
  }
  // A parked dataset asked for its index gets it from the bytes it held while opening.
  IngestOptions indexed = with_mode(kHardwareSsd);
  indexed.no_index = false;
  indexed.has_header = false;
  auto with_index = ingest_root(tmp.path(), indexed);
  ASSERT_TRUE(with_index.ok());
  for (const Dataset& d : with_index.value().datasets) {
    EXPECT_TRUE(d.parked);
    if (d.path.filename() == "b.log") {
      EXPECT_GT(d.line_index.size(), 0u);
    }
  }

  // Unparked datasets hand out a lease over their own mapping, so the pointers are equal and no
  // copy is made.
  set_park_budget_for_testing(5);
  auto r = ingest_root(tmp.path(), with_mode(kHardwareSsd));
  ASSERT_TRUE(r.ok());
  for (const Dataset& d : r.value().datasets) {
    EXPECT_FALSE(d.parked);
    EXPECT_EQ(d.bytes().data(), d.data.data());
  }
}

// A file count past vm.max_map_count would exceed the kernel limit if every file were mapped at
// once. The test is skipped when the limit cannot be read or is above 300000, since that many
// files would be too slow to make.
TEST_F(Parking, FolderLargerThanTheKernelMappingLimitIsCountedWhole) {
  std::size_t limit = 0;
  std::ifstream("/proc/sys/vm/max_map_count") >> limit;
  if (limit == 0 || limit > 300000)
    GTEST_SKIP() << "mapping limit " << limit << " too large to exceed quickly";
  TempDir tmp;
  const std::size_t files = limit + 100;
  // Each file holds its own name, so the count below proves that every dataset read its own bytes,
  // for example 17.log reading "17.log".
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = std::to_string(i) + ".log";
    const int fd = open((tmp.path() / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    close(fd);
  }
  auto r = ingest_root(tmp.path(), with_mode(kHardwareSsd));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().datasets.size(), files);
  std::size_t matching = 0;
  for (const Dataset& d : r.value().datasets) matching += bytes_of(d) == d.path.filename().string();
  EXPECT_EQ(matching, files);
}

// Trees that change under the sweep, and trees deeper than any path: files and folders are found
// and opened again below their parent's handle, never by their path.
class Swaps : public testing::Test {
 protected:
  // The outside file holds "secret", which no dataset may ever show.
  void SetUp() override { write_file(outside() / "x.log", "secret 203.0.113.9"); }
  // Clears all three testing hooks so later tests start from the defaults.
  void TearDown() override {
    set_walk_drained_hook_for_testing({});
    set_park_budget_for_testing(0);
    lumora::engine::analysis::set_chunk_lengths_for_testing({});
  }

  fs::path root() const { return tmp_.path() / "root"; }
  fs::path outside() const { return tmp_.path() / "outside"; }
  // root/sub/x.log and root/y.log, afresh.
  void make_tree() const {
    // Both the root and any folder moved away by an earlier swap are removed, so each case starts
    // from the same two files.
    fs::remove_all(root());
    fs::remove_all(tmp_.path() / "moved");
    write_file(root() / "sub" / "x.log", "inside 10.0.0.1");
    write_file(root() / "y.log", "other");
  }
  // x.log, or the folder it is in, replaced by a link to its namesake outside.
  void swap_file_for_link() const {
    fs::remove(root() / "sub" / "x.log");
    fs::create_symlink(outside() / "x.log", root() / "sub" / "x.log");
  }
  void swap_folder_for_link() const {
    // The real folder is moved aside and sub becomes a link to outside, so root/sub/x.log now
    // leads to the secret file.
    fs::rename(root() / "sub", tmp_.path() / "moved");
    fs::create_directory_symlink(outside(), root() / "sub");
  }

  TempDir tmp_;
};

// Between the walk and the opening, the file (or its folder) is swapped for a link to one outside.
TEST_F(Swaps, AFileOrFolderSwappedForALinkAfterTheWalkIsPassedOver) {
  const struct {
    const char* name;
    std::function<void()> swap;
  } cases[] = {{"file", [&] { swap_file_for_link(); }}, {"folder", [&] { swap_folder_for_link(); }}};
  for (const auto& c : cases) {
    for (const HardwareMode mode : {kHardwareHdd, kHardwareSsd}) {
      for (const bool parked : {false, true}) {
        make_tree();
        // A budget of one parks both files, since the tree holds two; a budget of zero maps them.
        set_park_budget_for_testing(parked ? 1 : 0);
        // The hook runs after the walk has listed the tree and before the files are opened, which
        // is where the swap must land.
        set_walk_drained_hook_for_testing(c.swap);
        auto r = ingest_root(root(), with_mode(mode));
        set_walk_drained_hook_for_testing({});
        ASSERT_TRUE(r.ok());
        const std::string label =
            std::string(c.name) + (parked ? " parked" : "") + " mode " + std::to_string(mode);
        for (const Dataset& d : r.value().datasets) {
          EXPECT_EQ(bytes_of(d).find("secret"), std::string::npos) << label;
        }
        // Only y.log survives: the swapped x.log is passed over, not failed on, so the ingest
        // still succeeds.
        EXPECT_EQ(relative_paths(r.value(), root()), std::vector<std::string>{"y.log"}) << label;
      }
    }
  }
}

// A parked dataset is opened again when the analysis reads it: by then its folder may lead
// outside, or its name may be another file.
TEST_F(Swaps, ParkedDatasetSwappedBeforeItIsReadIsNotRead) {
  const auto rename_another_over = [&] {
    // Copy then rename replaces x.log with a different file under the same name.
    fs::copy_file(outside() / "x.log", root() / "sub" / "new");
    fs::rename(root() / "sub" / "new", root() / "sub" / "x.log");
  };
  const struct {
    const char* name;
    std::function<void()> swap;
    const char* error;
  } cases[] = {
      {"folder for a link", [&] { swap_folder_for_link(); },
       "Too many levels of symbolic links (os error 40)"},
      {"file for a link", [&] { swap_file_for_link(); }, "Too many levels of symbolic links (os error 40)"},
      {"file renamed over by another", rename_another_over, "Stale file handle (os error 116)"},
  };
  // Both files are parked, so x.log is opened again each time it is read.
  set_park_budget_for_testing(1);
  for (const auto& c : cases) {
    make_tree();
    auto r = ingest_root(root(), with_mode(kHardwareSsd));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().datasets.size(), 2u);
    for (const Dataset& d : r.value().datasets) {
      ASSERT_TRUE(d.parked);
      if (d.path.filename() == "x.log") {
        // The first read gets the original bytes. After the swap a read gives nothing and
        // open_file fails: links report ELOOP (os error 40) and the replaced file ESTALE (os error
        // 116).
        EXPECT_EQ(bytes_of(d), "inside 10.0.0.1") << c.name;
        c.swap();
        EXPECT_EQ(bytes_of(d), "") << c.name;
        auto file = d.open_file();
        ASSERT_FALSE(file.ok()) << c.name;
        EXPECT_EQ(file.error().text(), c.error) << c.name;
      }
    }
  }
}

// 3,000 folders make a path of about 6 KB, beyond the 4 KB the system takes in one path. The file
// is found, read when parked, and read through its descriptor when the chunks are (length at least
// a sixteenth of a chunk) as well as through its mapping.
TEST_F(Swaps, AFileThreeThousandFoldersDeepIsSweptInEveryMode) {
  namespace analysis = lumora::engine::analysis;
  const fs::path root = this->root();
  // Held for the whole test, across every mode.
  const lumora::testing::TreeRemover remover(root);
  const std::string content = "deep 198.51.100.7 end";
  // Builds 3000 nested folders named "d" and writes deep.log only at the last level, below the
  // parent's handle, since its full path is longer than PATH_MAX, as checked below.
  const fs::path bottom = lumora::testing::make_chain(root, 3000, "d", [&](std::size_t level, int dir) {
    if (level == 3000) lumora::testing::write_at(dir, "deep.log", content);
  });
  write_file(root / "top.log", "top 192.0.2.1");
  ASSERT_GT(bottom.native().size(), std::size_t(PATH_MAX));
  for (const bool parked : {false, true}) {
    // A chunk length of zero reads through the mapping. With 64, the 21-byte content is at least
    // 64/16 = 4 bytes, so it is read through the descriptor.
    for (const std::size_t chunk : {std::size_t(0), std::size_t(64)}) {
      for (const HardwareMode mode : {kHardwareHdd, kHardwareSsd}) {
        const std::string label = std::string(parked ? "parked" : "mapped") + " chunk " +
                                  std::to_string(chunk) + " mode " + std::to_string(mode);
        set_park_budget_for_testing(parked ? 1 : 0);
        analysis::set_chunk_lengths_for_testing({chunk, chunk});
        auto r = ingest_root(root, with_mode(mode));
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r.value().datasets.size(), 2u) << label;
        const auto deep = std::find_if(r.value().datasets.begin(), r.value().datasets.end(),
                                       [](const Dataset& d) { return d.path.filename() == "deep.log"; });
        ASSERT_NE(deep, r.value().datasets.end()) << label;
        // The dataset keeps the full long path, even though the system cannot open a path that
        // long.
        EXPECT_EQ(deep->path, bottom / "deep.log") << label;
        EXPECT_EQ(deep->parked, parked) << label;
        EXPECT_EQ(bytes_of(*deep), content) << label;
        EXPECT_TRUE(deep->open_file().ok()) << label;

        // Each IP appears once in its own file, so both counts must be exactly one whatever the
        // mode, parking or chunk length.
        const auto results =
            analysis::analyze_ips_entry(r.value(), nullptr, lumora::analytics::ioc::kModeBoth);
        std::map<std::string, std::uint64_t> counts;
        for (const auto& result : results) counts[result.ip] = result.count;
        EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"198.51.100.7", 1}, {"192.0.2.1", 1}}))
            << label;
      }
    }
  }
}
