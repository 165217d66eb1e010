// IP analysis: chunk tiling and edges (small injected chunk lengths, and the real ones on sparse
// files), both analysis paths, cancellation, the source-wide merge, result records, countries and
// ordering.
#include "engine/analysis.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/ip_extractors.hpp"
#include "support/ip_text.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace analysis = lumora::engine::analysis;
namespace ingest = lumora::engine::ingest;
namespace ioc = lumora::analytics::ioc;
using analysis::FileCount;
using analysis::IpAggregate;
using analysis::IpResult;
using ioc::IpKey;
using ioc::u128;

using lumora::testing::TempDir;

constexpr std::size_t kSsd = 64;
constexpr std::size_t kHdd = 128;

ingest::Dataset dataset(const fs::path& path, ingest::HardwareMode mode) {
  auto d = ingest::map_dataset(path, mode);
  EXPECT_TRUE(d.ok()) << path;
  return std::move(d).value();
}

// Every test starts and ends with the production settings.
class Analysis : public ::testing::Test {
 protected:
  void SetUp() override { analysis::set_chunk_lengths_for_testing({kSsd, kHdd}); }
  void TearDown() override {
    analysis::set_chunk_lengths_for_testing({0, 0});
    analysis::set_is_hdd_for_testing(std::nullopt);
    analysis::set_extractor_for_testing(nullptr);
  }
  TempDir dir;
};

// The two ways a source's files are analysed: one after another (rotating disk) or in parallel.
class BothPaths : public Analysis, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Analysis::SetUp();
    analysis::set_is_hdd_for_testing(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Paths, BothPaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "sequential" : "parallel"; });

std::map<std::string, std::uint64_t> counts_of(const std::vector<IpResult>& results) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& r : results) out[r.ip] = r.count;
  return out;
}

IpKey v6(std::initializer_list<std::uint16_t> groups) {
  u128 v = 0;
  for (auto g : groups) v = (v << 16) | g;
  return IpKey::v6(v);
}

// ------------------------------------------------------------------------------------------------
// Chunks

// The whole pass over the file is the reference for every sweep of it.
ioc::IpTable whole_pass(std::string_view text, ioc::IpMode mode) {
  return ioc::ScalarIpExtractor().extract(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                          mode);
}

TEST_P(BothPaths, AnAddressAcrossAChunkEdgeIsCountedOnceWhole) {
  const std::string addr = "10.20.30.40";
  struct Case {
    ingest::HardwareMode mode;
    std::size_t length;  // the address ends at the last byte
  };
  const Case cases[] = {
      {ingest::kHardwareSsd, kSsd},       // exactly one chunk
      {ingest::kHardwareSsd, kSsd + 1},   // one byte more: the lone '0' is a chunk of its own
      {ingest::kHardwareSsd, kSsd + 10},  // cut after the first character
      {ingest::kHardwareHdd, kHdd},
      {ingest::kHardwareHdd, kHdd + 1},
      {ingest::kHardwareHdd, kHdd + 10},
      {ingest::kHardwareHdd, kSsd + 1},  // hard disk chunks are longer
      {7, kHdd + 1},                     // unknown modes act as hard disk
      {ingest::kHardwareSsd, 3 * kSsd + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", length " + std::to_string(c.length));
    const auto path = dir.write("f.log", std::string(c.length - addr.size(), ' ') + addr);
    ingest::IngestedRoot root;
    root.root = dir.path();
    root.datasets.push_back(dataset(path, c.mode));
    const auto results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeV4);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].ip, addr);
    EXPECT_EQ(results[0].count, 1u);
    ASSERT_EQ(results[0].top_files.size(), 1u);
    EXPECT_EQ(results[0].top_files[0].path, path.string());
  }
}

// The extractor's edge cases, each cut by a chunk edge at every position, among spaces or binary
// bytes (noise windows across the edge): the file's table is the whole pass's, in both storage
// modes, read through the file's descriptor (files) or its mapping (memory).
TEST_F(Analysis, EdgeCaseTextsCutAtEveryPositionCountAsInTheWholePass) {
  const std::string texts[] = {
      "10.20.30.40",
      "0000000000001.2.3.4",
      "001.002.003.004",
      "1.2.3.4:80",
      "1.2.3.4.5.6.7.8",
      "1.1.1.1.1",
      "999.1.1.1.1",
      "1.2.3.45.6.7.8",
      "ver1.2.3.4",
      "1.2.3.4a",
      "1.2.3.256 1.2.3.255",
      "1.2.3.4::1",
      "2001:db8:aaaa::1234",
      "1:2:3:4:5:6:7:8:",
      "fe80::1%eth0",
      "[::1]:8080",
      "::ffff:1.2.3.4",
      "time :12:30:45",
      "Time 10:12:30",
      "1::2::3",
      "2001:db8::1:x",
      " :: ",
      "decafe::1",
      "1.2.3.4:80 fe80::2",
      "fe80::1 10.0.0.1",
      std::string(100, '0') + "1.2.3.4",
      std::string(45, 'f') + ":1 fe80::1",
  };
  const std::string pads[] = {std::string(kHdd, ' '), std::string(kHdd, '\x01')};
  for (const std::string& text : texts) {
    for (const std::string& pad : pads) {
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // The edge at kHdd is an edge in both modes.
        const std::string file = pad.substr(0, kHdd - cut) + text + pad.substr(0, kHdd / 2);
        const auto path = dir.write("cut.log", file);
        for (const ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
          const ioc::IpTable want = whole_pass(file, mode);
          std::ostringstream trace;
          trace << "'" << lumora::testing::escaped(text) << "' cut after " << cut << ", mode " << int(mode)
                << ", pad " << (pad[0] == ' ' ? "spaces" : "binary");
          SCOPED_TRACE(trace.str());
          for (const ingest::HardwareMode storage : {ingest::kHardwareSsd, ingest::kHardwareHdd}) {
            EXPECT_EQ(analysis::analyze_dataset(dataset(path, storage), nullptr, mode), want)
                << "storage " << int(storage) << "\n"
                << lumora::testing::listing(want);
          }
          for (const std::size_t chunk : {kSsd, kHdd}) {
            const analysis::ChunkScan scan{reinterpret_cast<const std::uint8_t*>(file.data()),
                                           file.size(),
                                           chunk,
                                           lumora::testing::ip_extractors().back(),
                                           nullptr,
                                           mode};
            std::vector<std::size_t> starts;
            for (std::size_t s = 0; s < file.size(); s += chunk) starts.push_back(s);
            EXPECT_EQ(analysis::fold_chunks(scan, starts), want) << "memory, chunk " << chunk;
          }
        }
      }
    }
  }
}

// The scalar pass, with a look at each stretch it is asked to scan before and after the scan.
class WatchedExtractor : public ioc::IpExtractor {
 public:
  const char* name() const override { return "watched"; }
  ioc::IpTable extract(const std::uint8_t* data, std::size_t length, ioc::IpMode mode) const override {
    return ioc::ScalarIpExtractor().extract(data, length, mode);
  }
  void extract_range(ioc::IpTable& table, ioc::ByteSource& source, ioc::IpMode mode,
                     const ioc::StreamShape& shape, std::size_t from, std::size_t to,
                     ioc::PassState& state) const override {
    before(from, to);
    ioc::ScalarIpExtractor().extract_range(table, source, mode, shape, from, to, state);
    after();
  }

 protected:
  virtual void before(std::size_t /*from*/, std::size_t /*to*/) const {}
  virtual void after() const {}
};

// Keeps the longest stretch scanned: a file of spaces is scanned chunk by chunk, whole.
class LongestStretch final : public WatchedExtractor {
 public:
  std::size_t longest() const { return longest_.load(); }

 private:
  void before(std::size_t from, std::size_t to) const override {
    std::size_t seen = longest_.load();
    while (to - from > seen && !longest_.compare_exchange_weak(seen, to - from)) {
    }
  }
  mutable std::atomic<std::size_t> longest_{0};
};

TEST_P(BothPaths, AutomaticModeAsksTheProbe) {
  // The probe says hard disk on the sequential run and solid-state on the parallel one.
  const auto watch = std::make_shared<LongestStretch>();
  analysis::set_extractor_for_testing(watch);
  ingest::IngestedRoot root;
  root.root = dir.path();
  root.datasets.push_back(dataset(dir.write("f.log", std::string(3 * kHdd, ' ')), ingest::kHardwareAuto));
  (void)analysis::analyze_ips(root, nullptr, ioc::kModeV4);
  EXPECT_EQ(watch->longest(), GetParam() ? kHdd : kSsd);
}

// Seeded random texts swept with chunks of random lengths, down to one byte (chains of chunks with
// no byte that settles the pass, edges inside every kind of candidate), by every kernel, through
// the file's descriptor and its mapping: always the whole pass's table.
TEST_F(Analysis, ChunkedSweepOfRandomTextsIsTheWholePass) {
  const std::uint64_t seed = lumora::testing::test_seed();
  lumora::testing::Generator gen(seed ^ 0xC4A2);
  std::mt19937_64 rng(seed);
  int failures = 0;
  for (int n = 0; n < 400 && failures < 5; ++n) {
    const std::string text = gen.input();
    const std::size_t chunk = 1 + (rng() % 4 == 0 ? rng() % 300 : rng() % 24);
    analysis::set_chunk_lengths_for_testing({chunk, chunk});
    const auto path = dir.write("r.log", text);
    std::vector<std::size_t> starts;
    for (std::size_t s = 0; s < text.size(); s += chunk) starts.push_back(s);
    for (const ioc::IpExtractor* kernel : lumora::testing::ip_extractors()) {
      analysis::set_extractor_for_testing(std::shared_ptr<const ioc::IpExtractor>(kernel, [](auto*) {}));
      for (const ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
        const ioc::IpTable want = whole_pass(text, mode);
        const analysis::ChunkScan scan{
            reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), chunk, kernel, nullptr, mode};
        const ioc::IpTable file =
            analysis::analyze_dataset(dataset(path, ingest::kHardwareSsd), nullptr, mode);
        const ioc::IpTable memory = analysis::fold_chunks(scan, starts);
        if (file != want || memory != want) {
          ++failures;
          ADD_FAILURE() << kernel->name() << " seed " << seed << " input #" << n << " chunk " << chunk
                        << " mode " << int(mode) << "\n'" << lumora::testing::escaped(text) << "'\nwhole:\n"
                        << lumora::testing::listing(want) << "file:\n"
                        << lumora::testing::listing(file) << "memory:\n"
                        << lumora::testing::listing(memory);
        }
      }
    }
  }
}

// A file of `length` zero bytes, all of them a hole.
void make_sparse(const fs::path& path, std::size_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
  ::close(fd);
}

void write_at(const fs::path& path, std::size_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Edges at the real chunk lengths, on sparse files: addresses cut by the 64 MiB edge (solid-state
// only) and the 128 MiB edge (both modes) count once, whole, in both storage modes.
TEST_F(Analysis, AddressesAcrossTheRealChunkEdgesOfSparseFiles) {
  analysis::set_chunk_lengths_for_testing({0, 0});
  struct Cut {
    std::string text;
    std::size_t at;  // bytes before the edge
  };
  const std::vector<std::pair<Cut, Cut>> files = {
      {{"10.20.30.40", 1}, {"2001:db8:aaaa::1234", 9}},
      {{"1.2.3.4:80", 8}, {"1.2.3.4::1", 7}},
      {{"fe80::1%eth0", 5}, {"192.168.100.200", 14}},
  };
  for (const auto& [at_64, at_128] : files) {
    const auto path = dir.path() / "sparse.img";
    make_sparse(path, analysis::kHddChunkLength + 4096);
    ioc::IpTable want;
    for (const auto& [cut, edge] :
         {std::pair{at_64, analysis::kSsdChunkLength}, std::pair{at_128, analysis::kHddChunkLength}}) {
      // Spaces around the text keep it apart from the zeros of the holes.
      const std::string placed = std::string(32, ' ') + cut.text + std::string(32, ' ');
      write_at(path, edge - cut.at - 32, placed);
      for (const auto& [k, c] : whole_pass(placed, ioc::kModeBoth)) want[k] += c;
    }
    for (const ingest::HardwareMode storage : {ingest::kHardwareSsd, ingest::kHardwareHdd}) {
      SCOPED_TRACE(at_64.text + " and " + at_128.text + ", storage " + std::to_string(storage));
      EXPECT_EQ(analysis::analyze_dataset(dataset(path, storage), nullptr, ioc::kModeBoth), want)
          << lumora::testing::listing(want);
    }
  }
}

// Files of many sizes analysed at once share the chunk buffers: every file is still counted
// exactly, whatever buffer its chunks were read into before.
TEST_P(BothPaths, FilesOfManySizesAreEachCountedExactly) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  std::map<std::string, std::uint64_t> expected;
  std::mt19937_64 rng(99);
  for (int f = 0; f < 40; ++f) {
    const std::size_t length = rng() % (3 * kSsd);
    std::string text;
    while (text.size() < length) {
      const std::string addr = "10.1." + std::to_string(f) + "." + std::to_string(rng() % 4);
      text += addr + (rng() % 2 ? "\n" : " ");
    }
    text.resize(length);
    const auto path = dir.write("f" + std::to_string(f) + ".log", text);
    root.datasets.push_back(dataset(path, ingest::kHardwareSsd));
    for (const auto& [k, c] : whole_pass(text, ioc::kModeV4)) expected[ioc::ip_key_text(k)] += c.hits;
  }
  EXPECT_EQ(counts_of(analysis::analyze_ips(root, nullptr, ioc::kModeV4)), expected);
}

// A file changed on disk after it was mapped is counted as its mapping shows it: shortened, the
// lost bytes read as zeros; replaced by another file under the same path, the mapped one counts.
TEST_F(Analysis, AFileChangedAfterMappingCountsAsItsMappingShowsIt) {
  std::string text;
  for (int i = 0; text.size() < 6 * kSsd; ++i) text += "10.0.0." + std::to_string(i % 250) + " ";
  {
    SCOPED_TRACE("shortened");
    const auto path = dir.write("short.log", text);
    const auto ds = dataset(path, ingest::kHardwareSsd);
    const std::size_t kept = 2 * kSsd + 5;  // inside an address
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
    std::string seen = text.substr(0, kept) + std::string(text.size() - kept, '\0');
    EXPECT_EQ(analysis::analyze_dataset(ds, nullptr, ioc::kModeBoth), whole_pass(seen, ioc::kModeBoth));
  }
  {
    SCOPED_TRACE("replaced");
    const auto path = dir.write("swapped.log", text);
    const auto ds = dataset(path, ingest::kHardwareSsd);
    const auto other = dir.write("other.log", std::string(text.size(), ' ') + "1.1.1.1");
    fs::rename(other, path);
    EXPECT_EQ(analysis::analyze_dataset(ds, nullptr, ioc::kModeBoth), whole_pass(text, ioc::kModeBoth));
  }
}

// Sets the cancel flag on its n-th scan (counting from 1), then scans as usual.
class CancellingExtractor final : public WatchedExtractor {
 public:
  CancellingExtractor(std::atomic<bool>& flag, int at) : flag_(flag), at_(at) {}
  int calls() const { return calls_.load(); }

 private:
  void before(std::size_t, std::size_t) const override {
    if (++calls_ == at_) flag_.store(true);
  }
  std::atomic<bool>& flag_;
  int at_;
  mutable std::atomic<int> calls_{0};
};

TEST_F(Analysis, ScanChunkAndFoldStopAtTheFlag) {
  const std::string text = "1.1.1.1 2.2.2.2 3.3.3.3 4.4.4.4 ";  // one address per 8-byte chunk
  std::atomic<bool> flag{false};
  const CancellingExtractor ex(flag, 2);
  const analysis::ChunkScan scan{
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 8, &ex, &flag, ioc::kModeV4};
  const std::vector<std::size_t> starts = {0, 8, 16, 24};
  // The second chunk sets the flag while it is scanned: it still counts, later chunks add nothing.
  const auto table = analysis::fold_chunks(scan, starts);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.contains(IpKey::v4(0x01010101)));
  EXPECT_TRUE(table.contains(IpKey::v4(0x02020202)));
  EXPECT_EQ(ex.calls(), 2);
  analysis::ChunkEdge edge;
  EXPECT_TRUE(analysis::scan_chunk(scan, 24, edge).empty());
  EXPECT_FALSE(edge.scanned);
}

// A chunk scanned after one the flag kept from its scan cannot know where the pass stood at its
// start: the triggers before its settling point are left out rather than judged afresh, so a
// cancelled sweep misses hits but never counts a piece of an address.
TEST_F(Analysis, AChunkAfterAnUnscannedOneLeavesItsEdgeOut) {
  // "1.2.3.4::1": the whole pass takes 1.2.3.4 and then rejects "4::1", whose run reaches into it.
  const std::string text = "ab 1.2.3.4::1 5.5.5.5 ";
  const ioc::ScalarIpExtractor scalar;
  const analysis::ChunkScan scan{
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 10, &scalar, nullptr, ioc::kModeBoth};
  const std::vector<std::size_t> starts = {0, 10, 20};  // the second chunk begins at "::1"
  std::vector<analysis::ChunkEdge> edges(3);
  ioc::IpTable table;
  for (const std::size_t c : {1, 2}) {
    for (const auto& [k, counts] : analysis::scan_chunk(scan, starts[c], edges[c])) table[k] += counts;
  }
  ASSERT_GT(edges[1].settled, starts[1]);
  analysis::settle_edges(scan, starts, edges, table);
  EXPECT_EQ(lumora::testing::listing(table), "  5.5.5.5 v4 1/0\n");
  // With the first chunk scanned, the edge is settled as the whole pass does it.
  for (const auto& [k, counts] : analysis::scan_chunk(scan, 0, edges[0])) table[k] += counts;
  ioc::IpTable again = table;
  analysis::settle_edges(scan, starts, edges, again);
  EXPECT_EQ(again, whole_pass(text, ioc::kModeBoth));
}

TEST_P(BothPaths, FlagSetBeforeTheCallGivesNothing) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  for (int i = 0; i < 5; ++i)
    root.datasets.push_back(dataset(dir.write(std::string("f") + std::to_string(i), "1.2.3.4"), 2));
  const std::atomic<bool> flag{true};
  EXPECT_TRUE(analysis::analyze_ips_entry(root, &flag, ioc::kModeBoth).empty());
  EXPECT_FALSE(analysis::count_dataset(root.datasets[0], &flag, ioc::kModeBoth));
  EXPECT_TRUE(analysis::analyze_dataset(root.datasets[0], &flag, ioc::kModeBoth).empty());
  // Without a flag the same call runs to its end.
  EXPECT_EQ(analysis::analyze_ips_entry(root, nullptr, ioc::kModeBoth).at(0).count, 5u);
}

TEST_F(Analysis, FlagSetDuringASequentialSourceKeepsWhatWasBegun) {
  analysis::set_is_hdd_for_testing(true);
  std::atomic<bool> flag{false};
  const auto ex = std::make_shared<CancellingExtractor>(flag, 2);
  analysis::set_extractor_for_testing(ex);
  ingest::IngestedRoot root;
  root.root = dir.path();
  // One chunk per file: the second file's scan sets the flag; the third file is never analysed.
  root.datasets.push_back(dataset(dir.write("a", "1.1.1.1"), 2));
  root.datasets.push_back(dataset(dir.write("b", "2.2.2.2 1.1.1.1"), 2));
  root.datasets.push_back(dataset(dir.write("c", "3.3.3.3 1.1.1.1"), 2));
  const auto results = analysis::analyze_ips(root, &flag, ioc::kModeV4);
  EXPECT_EQ(counts_of(results), (std::map<std::string, std::uint64_t>{{"1.1.1.1", 2}, {"2.2.2.2", 1}}));
  EXPECT_EQ(results.at(0).ip, "1.1.1.1");
  EXPECT_EQ(ex->calls(), 2);
}

TEST_F(Analysis, FlagSetDuringAParallelSourceGivesASortedSubset) {
  analysis::set_is_hdd_for_testing(false);
  ingest::IngestedRoot root;
  root.root = dir.path();
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::string("9.9.9.") + std::to_string(i) + " ";
  for (int i = 0; i < 64; ++i)
    root.datasets.push_back(dataset(dir.write(std::string("f") + std::to_string(i), text), 2));
  const auto full = counts_of(analysis::analyze_ips(root, nullptr, ioc::kModeV4));
  for (const int at : {1, 5, 40, 200}) {
    std::atomic<bool> flag{false};
    analysis::set_extractor_for_testing(std::make_shared<CancellingExtractor>(flag, at));
    const auto results = analysis::analyze_ips(root, &flag, ioc::kModeV4);
    EXPECT_TRUE(flag.load());
    EXPECT_TRUE(std::is_sorted(results.begin(), results.end(),
                               [](const IpResult& a, const IpResult& b) { return a.count > b.count; }));
    std::uint64_t files_total = 0;
    for (const auto& r : results) {
      ASSERT_TRUE(full.contains(r.ip));
      EXPECT_LE(r.count, full.at(r.ip));
      for (const auto& f : r.top_files) files_total += f.count;
    }
    std::uint64_t total = 0;
    for (const auto& r : results) total += r.count;
    EXPECT_LE(total, 64u * 40u);
    (void)files_total;
  }
}

// Hard-disk scans never run more than three chunks at once, however many files are in flight.
class ConcurrencyProbe final : public WatchedExtractor {
 public:
  int peak() const { return peak_.load(); }

 private:
  void before(std::size_t, std::size_t) const override {
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    ::usleep(2000);
  }
  void after() const override { --running_; }
  mutable std::atomic<int> running_{0};
  mutable std::atomic<int> peak_{0};
};

TEST_F(Analysis, HardDiskScansRunOnThreeThreadsAtMost) {
  analysis::set_is_hdd_for_testing(false);  // files in parallel, chunks on the 3-thread pool
  const auto probe = std::make_shared<ConcurrencyProbe>();
  analysis::set_extractor_for_testing(probe);
  ingest::IngestedRoot root;
  root.root = dir.path();
  const std::string text(kHdd * 6, 'x');
  for (int i = 0; i < 8; ++i)
    root.datasets.push_back(dataset(dir.write(std::string("f") + std::to_string(i), text), 1));
  (void)analysis::analyze_ips(root, nullptr, ioc::kModeV4);
  EXPECT_GE(probe->peak(), 1);
  EXPECT_LE(probe->peak(), 3);
}

// ------------------------------------------------------------------------------------------------
// Files and the source-wide merge

TEST_P(BothPaths, SameAddressInTwoFilesIsOneRowWithBothFiles) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  const auto a = dir.write("a.log", "x 1.2.3.4 y 1.2.3.4 z 5.6.7.8");
  const auto b = dir.write("b.log", "1.2.3.4");
  root.datasets.push_back(dataset(a, 2));
  root.datasets.push_back(dataset(b, 2));
  const auto results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeBoth);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].ip, "1.2.3.4");
  EXPECT_EQ(results[0].count, 3u);
  ASSERT_EQ(results[0].top_files.size(), 2u);
  EXPECT_EQ(results[0].top_files[0].path, a.string());
  EXPECT_EQ(results[0].top_files[0].count, 2u);
  EXPECT_EQ(results[0].top_files[1].path, b.string());
  EXPECT_EQ(results[0].top_files[1].count, 1u);
  EXPECT_EQ(results[1].ip, "5.6.7.8");
}

TEST_P(BothPaths, TheSamePathTwiceSharesOneFileEntry) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  const auto a = dir.write("a.log", "1.2.3.4 1.2.3.4");
  const auto b = dir.write("b.log", "1.2.3.4");
  root.datasets.push_back(dataset(a, 2));
  root.datasets.push_back(dataset(b, 2));
  root.datasets.push_back(dataset(a, 2));
  const auto results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeV4);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].count, 5u);
  ASSERT_EQ(results[0].top_files.size(), 2u);
  EXPECT_EQ(results[0].top_files[0].path, a.string());
  EXPECT_EQ(results[0].top_files[0].count, 4u);
  EXPECT_EQ(results[0].top_files[1].count, 1u);
}

TEST_P(BothPaths, AnAddressIn51FilesKeepsThe50Largest) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  // File i holds the address i + 1 times; written in a shuffled order so the list order does not help.
  std::vector<int> order(51);
  for (int i = 0; i < 51; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (const int i : order) {
    std::string text;
    for (int k = 0; k <= i; ++k) text += "8.8.4.4\n";
    root.datasets.push_back(dataset(dir.write(std::string("f") + std::to_string(i), text), 2));
  }
  const auto results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeV4);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].count, 51u * 52u / 2u);
  ASSERT_EQ(results[0].top_files.size(), 50u);
  for (std::size_t j = 0; j < 50; ++j) {
    EXPECT_EQ(results[0].top_files[j].count, 51 - j);
    EXPECT_EQ(results[0].top_files[j].path,
              (dir.path() / (std::string("f") + std::to_string(50 - j))).string());
  }
}

TEST_P(BothPaths, NoiseFlagNeedsEveryHitInBinary) {
  const std::string binary(20, '\x01');
  const auto noisy = dir.write("noisy.bin", binary + "1.2.3.4" + binary + "1.2.3.4" + binary);
  const auto text = dir.write("text.log", "seen at 1.2.3.4 today");
  ingest::IngestedRoot root;
  root.root = dir.path();
  root.datasets.push_back(dataset(noisy, 2));
  auto results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeV4);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].is_noise);
  EXPECT_EQ(results[0].count, 2u);

  root.datasets.push_back(dataset(text, 2));
  results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeV4);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].is_noise);
  EXPECT_EQ(results[0].count, 3u);
}

TEST_P(BothPaths, EmptySourcesFilesAndCompressedFiles) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  EXPECT_TRUE(analysis::analyze_ips_entry(root, nullptr, ioc::kModeBoth).empty());
  root.datasets.push_back(dataset(dir.write("empty.log", ""), 2));
  root.datasets.push_back(dataset(dir.write("packed.gz", "1.2.3.4 1.2.3.4"), 2));
  EXPECT_TRUE(analysis::analyze_ips_entry(root, nullptr, ioc::kModeBoth).empty());
}

TEST_P(BothPaths, ResultsAreSortedByCountDescending) {
  ingest::IngestedRoot root;
  root.root = dir.path();
  std::string text;
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i)
    text += std::string("172.20.0.") + std::to_string(rng() % 120) + " ::" + std::to_string(rng() % 30) + " ";
  root.datasets.push_back(dataset(dir.write("a.log", text), 2));
  root.datasets.push_back(dataset(dir.write("b.log", text.substr(0, 900)), 1));
  const auto results = analysis::analyze_ips_entry(root, nullptr, ioc::kModeBoth);
  ASSERT_GT(results.size(), 100u);
  EXPECT_TRUE(std::is_sorted(results.begin(), results.end(),
                             [](const IpResult& a, const IpResult& b) { return a.count > b.count; }));
  std::uint64_t total = 0;
  for (const auto& r : results) total += r.count;
  EXPECT_GE(total, 600u);
}

// ------------------------------------------------------------------------------------------------
// Records

TEST(SkipGeoip, PrivateLoopbackAndLinkLocalIpv4AndTheIpv6LoopbackOnly) {
  struct Case {
    IpKey key;
    bool skipped;
  };
  auto v4 = [](unsigned a, unsigned b, unsigned c, unsigned d) {
    return IpKey::v4((a << 24) | (b << 16) | (c << 8) | d);
  };
  const Case cases[] = {
      {v4(10, 1, 2, 3), true},
      {v4(127, 0, 0, 1), true},
      {v4(169, 254, 1, 1), true},
      {v4(172, 16, 0, 1), true},
      {v4(172, 31, 255, 255), true},
      {v4(192, 168, 0, 1), true},
      {v4(172, 32, 0, 1), false},
      {v4(172, 15, 255, 255), false},
      {v4(169, 253, 0, 1), false},
      {v4(192, 169, 0, 1), false},
      {v4(100, 64, 0, 1), false},
      {v4(0, 0, 0, 0), false},
      {v4(255, 255, 255, 255), false},
      {v4(224, 0, 0, 1), false},
      {v4(11, 0, 0, 1), false},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), true},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), false},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), false},
      {v6({0xfc00, 0, 0, 0, 0, 0, 0, 1}), false},
      {v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 0x0001}), false},  // ::ffff:10.0.0.1
      {v6({0, 0, 0, 0, 0, 0, 0x7f00, 0x0001}), false},       // ::127.0.0.1
      {IpKey{0, 1, false}, false},                           // the IPv4 0.0.0.1, not ::1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::skip_geoip(c.key), c.skipped) << ioc::ip_key_text(c.key);
  }
}

TEST(BuildIpResult, AddressTexts) {
  struct Case {
    IpKey key;
    const char* text;
  };
  const Case cases[] = {
      {IpKey::v4(0), "0.0.0.0"},
      {IpKey::v4(0xFFFFFFFF), "255.255.255.255"},
      {IpKey::v4(0x0A140304), "10.20.3.4"},
      {v6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},
      {v6({1, 0, 0, 2, 3, 0, 0, 4}), "1::2:3:0:0:4"},
      {v6({1, 0, 0, 0, 1, 0, 0, 0}), "1::1:0:0:0"},
      {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {v6({0, 0, 0, 0, 0, 0, 0x0102, 0x0304}), "::102:304"},
      {v6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), "::ffff:1.2.3.4"},
      {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xa}), "2001:db8::a"},
      {v6({0, 1, 2, 3, 4, 5, 6, 7}), "0:1:2:3:4:5:6:7"},
      {v6({1, 2, 3, 4, 5, 6, 7, 0}), "1:2:3:4:5:6:7:0"},
      {v6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
      {v6({0xabcd, 0xef01, 0, 0xffff, 0, 0, 0xffff, 0xffff}), "abcd:ef01:0:ffff::ffff:ffff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::build_ip_result(nullptr, c.key, IpAggregate{}).ip, c.text);
  }
}

IpAggregate aggregate(std::uint64_t hits, std::uint64_t noise,
                      std::initializer_list<std::pair<const char*, std::uint64_t>> files) {
  IpAggregate a;
  a.hits = hits;
  a.noise_hits = noise;
  for (const auto& [p, c] : files) a.file_hits.add(analysis::PathText(p), c);
  return a;
}

TEST(BuildIpResult, CountNoiseAndFiles) {
  struct Case {
    std::uint64_t hits, noise;
    bool is_noise;
  };
  for (const Case c : {Case{3, 3, true}, Case{3, 2, false}, Case{1, 0, false}, Case{0, 0, false}}) {
    const auto r = analysis::build_ip_result(nullptr, IpKey::v4(1), aggregate(c.hits, c.noise, {}));
    EXPECT_EQ(r.count, c.hits);
    EXPECT_EQ(r.is_noise, c.is_noise) << c.hits << "/" << c.noise;
  }
  // Equal counts keep their insertion order; larger first.
  const auto r = analysis::build_ip_result(nullptr, IpKey::v4(1),
                                           aggregate(7, 0, {{"a", 1}, {"b", 3}, {"c", 1}, {"d", 2}}));
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& f : r.top_files) got.emplace_back(f.path.str(), f.count);
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 3}, {"d", 2}, {"a", 1}, {"c", 1}}));
}

TEST(BuildIpResult, CountriesFromTheEmbeddedDatabase) {
  const auto reader = lumora::engine::geoip::GeoReader::open(lumora::engine::geoip::embedded_database());
  ASSERT_TRUE(reader);
  const auto google = analysis::build_ip_result(&*reader, IpKey::v4(0x08080808), IpAggregate{});
  EXPECT_EQ(google.country_code, "US");
  EXPECT_EQ(google.country_name, "United States");
  // The IPv4-mapped form is looked up as the IPv6 address it is; this database aliases it.
  const auto mapped =
      analysis::build_ip_result(&*reader, v6({0, 0, 0, 0, 0, 0xffff, 0x0808, 0x0808}), IpAggregate{});
  EXPECT_EQ(mapped.ip, "::ffff:8.8.8.8");
  EXPECT_EQ(mapped.country_code, "US");
  // Skipped addresses and calls without a reader get no country.
  for (const IpKey key : {IpKey::v4(0x0A010203), IpKey::v4(0xC0A80001), v6({0, 0, 0, 0, 0, 0, 0, 1})}) {
    const auto r = analysis::build_ip_result(&*reader, key, IpAggregate{});
    EXPECT_FALSE(r.country_code) << r.ip;
    EXPECT_FALSE(r.country_name) << r.ip;
  }
  const auto blind = analysis::build_ip_result(nullptr, IpKey::v4(0x08080808), IpAggregate{});
  EXPECT_FALSE(blind.country_code);
  // Looked-up addresses get exactly what the database holds, also when that is nothing.
  for (const IpKey key : {IpKey::v4(0xAC200001), IpKey::v4(0x64400001), v6({0xfe80, 0, 0, 0, 0, 0, 0, 1})}) {
    const auto r = analysis::build_ip_result(&*reader, key, IpAggregate{});
    const auto direct = reader->lookup(key);
    EXPECT_EQ(r.country_code, direct ? direct->iso_code : std::nullopt) << r.ip;
  }
}

TEST(MergeIpCounts, AddsBothCountersPerKey) {
  ioc::IpTable a, b;
  a[IpKey::v4(1)] = {2, 1};
  a[IpKey::v4(2)] = {1, 0};
  b[IpKey::v4(1)] = {3, 3};
  b[v6({0, 0, 0, 0, 0, 0, 0, 2})] = {1, 1};  // ::2 and 0.0.0.2 are different keys
  const auto m = analysis::merge_ip_counts(std::move(a), std::move(b));
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(IpKey::v4(1)), (ioc::IpCounts{5, 4}));
  EXPECT_EQ(m.at(IpKey::v4(2)), (ioc::IpCounts{1, 0}));
  EXPECT_EQ(m.at(v6({0, 0, 0, 0, 0, 0, 0, 2})), (ioc::IpCounts{1, 1}));
}

TEST(FileHits, GrowsKeepsOrderAndMergesEqualPaths) {
  analysis::FileHits hits;
  for (int i = 0; i < 10; ++i) hits.append_new(analysis::PathText("p" + std::to_string(i)), i + 1);
  hits.add(analysis::PathText("p3"), 100);  // a different object with the same text
  hits.add(analysis::PathText("new"), 1);
  ASSERT_EQ(hits.size(), 11u);
  analysis::FileHits moved(std::move(hits));
  EXPECT_TRUE(hits.empty());
  std::vector<std::uint64_t> counts;
  for (const auto& h : moved) counts.push_back(h.count);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 2, 3, 104, 5, 6, 7, 8, 9, 10, 1}));
  analysis::FileHits one;
  one.add(analysis::PathText("only"), 2);
  one.add(analysis::PathText("only"), 3);
  analysis::FileHits other;
  other = std::move(one);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other.begin()->count, 5u);
  EXPECT_EQ(other.begin()->path, "only");
}

TEST(SortResults, StableByCountDescending) {
  std::vector<IpResult> rows;
  for (const auto& [ip, count] : std::vector<std::pair<const char*, std::uint64_t>>{
           {"a", 1}, {"b", 3}, {"c", 2}, {"d", 3}, {"e", 1}, {"f", ~std::uint64_t{0}}}) {
    IpResult r;
    r.ip = ip;
    r.count = count;
    rows.push_back(std::move(r));
  }
  analysis::sort_results(rows);
  std::string order;
  for (const auto& r : rows) order += r.ip;
  EXPECT_EQ(order, "fbdcae");
}

}  // namespace
