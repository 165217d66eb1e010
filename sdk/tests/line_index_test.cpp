// Line index: data start, line starts, the chunk rule (with a small chunk length), sequential and
// parallel builds against a naive oracle, and the sidecar: written, loaded, rejected and rebuilt.
#include "engine/line_index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/ingest.hpp"
#include "platform/blake3.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora::engine::ingest;
using Offsets = std::vector<std::uint64_t>;

// Reinterprets the string's characters as unsigned bytes without copying, so the span is valid
// only while the string lives unchanged; the engine calls here take byte spans.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies the index out position by position through size() and at(), so a built index and a
// sidecar-mapped one can be compared as plain vectors.
Offsets offsets_of(const LineIndex& index) {
  Offsets out;
  for (std::uint64_t k = 0; k < index.size(); ++k) out.push_back(index.at(k));
  return out;
}

// Every line start by definition: P when P < length, and q + 1 for each '\n' at q >= P with
// q + 1 < length.
Offsets oracle_line_starts(const std::string& s, std::uint64_t p) {
  Offsets out;
  // A data start equal to the length gives no start at all. For "a\n" from 0 the result is {0},
  // because the '\n' at 1 has q + 1 = 2, which is not below 2.
  if (p < s.size()) out.push_back(p);
  for (std::uint64_t q = p; q < s.size(); ++q)
    if (s[q] == '\n' && q + 1 < s.size()) out.push_back(q + 1);
  return out;
}

// Fixture that gives each test its own scratch directory. The directory is named by process id and
// test name, so parallel test processes and sibling tests do not share a source or its sidecar.
class LineIndexFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumora_line_index_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same process id and test name left behind, so a
    // stale sidecar cannot be loaded by mistake.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete before the path is returned. trunc lets a test reuse one name case after
  // case.
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return p;
  }

  // Reads the whole file as raw bytes, with no newline translation, so sidecar images compare byte
  // for byte.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Maps the file into a Dataset with the given skip count, header flag and hardware mode. gtest's
  // ASSERT macros cannot be used in a function that returns a value, so failures are EXPECTs, and
  // a failed map leaves d.data default-constructed.
  static Dataset open(const fs::path& p, std::uint64_t skip_lines = 0, bool has_header = false,
                      HardwareMode mode = kHardwareHdd) {
    Dataset d;
    d.path = p;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << p;
    auto m = lumora::platform::Mapping::map_file(fd);
    ::close(fd);
    EXPECT_TRUE(m.ok()) << p;
    if (m.ok()) d.data = std::move(m).value();
    d.skip_lines = skip_lines;
    d.has_header = has_header;
    d.hardware_mode = mode;
    return d;
  }

  fs::path dir_;
};

// The data start is the mark, then the skipped lines, then the header. With a header,
// "\xEF\xBB\xBFh\nx" gives 3 + 2 = 5. "a\nb" with five lines skipped stops at its length, 3. In
// "a\r\nb" a line ends at '\n', so the '\r' belongs to the skipped line.
TEST(LineIndexDataStart, ByteOrderMarkSkippedLinesAndHeader) {
  struct Case {
    std::string bytes;
    std::uint64_t skip;
    bool header;
    std::uint64_t want;
  } cases[] = {
      {"", 0, false, 0},
      {"", 3, true, 0},
      {"\xEF\xBB\xBF", 0, false, 3},
      {"\xEF\xBB\xBF", 1, true, 3},
      {"\xEF\xBB", 0, false, 0},  // a partial mark is data
      {"\xEF\xBB\xBFh\nx", 0, true, 5},
      {"h\nx\ny", 0, true, 2},
      {"a\nb\nc", 2, false, 4},
      {"a\nb\nc\n", 1, true, 4},
      {"a\nb", 5, false, 3},  // more lines skipped than there are
      {"header only", 0, true, 11},
      {"\n\n\n", 2, true, 3},
      {"a\r\nb", 1, false, 3},
  };
  // A header with no newline, as in "header only", runs to the end, so the data start equals the
  // length, 11.
  for (const Case& c : cases) {
    EXPECT_EQ(data_start(as_bytes(c.bytes), c.skip, c.header), c.want)
        << "bytes \"" << c.bytes << "\" skip " << c.skip << " header " << c.header;
  }
}

// Small sources with the default chunk length: one chunk or none.
TEST_F(LineIndexFiles, LineStartsOfSmallSources) {
  // Each case holds a name, the bytes, the skip count, the header flag and the wanted absolute
  // line starts.
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t skip;
    bool header;
    Offsets want;
  } cases[] = {
      {"empty", "", 0, false, {}},
      {"mark only", "\xEF\xBB\xBF", 0, false, {}},
      {"header takes all", "id,name\n", 0, true, {}},
      {"skipped lines take all", "a\nb\n", 2, false, {}},
      {"cr lf", "a\r\nb", 0, false, {0, 3}},
      {"header h x y", "h\nx\ny", 0, true, {2, 4}},
      {"ends with newline", "ab\ncd\n", 0, false, {0, 3}},
      {"ends without newline", "ab\ncd", 0, false, {0, 3}},
      {"empty lines", "\n\n", 0, false, {0, 1}},
      {"mark then lines", "\xEF\xBB\xBFx\ny", 0, false, {3, 5}},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same source file, and the build maps whatever is there at that
    // moment.
    Dataset d = open(write("src.log", c.bytes), c.skip, c.header);
    // These sources sit below the default sidecar threshold, so the origin must be built and not
    // loaded.
    EXPECT_EQ(build_line_index(d, LineIndexLimits{}), IndexOrigin::built) << c.name;
    EXPECT_EQ(offsets_of(d.line_index), c.want) << c.name;
    // Only an index loaded from a sidecar is mapped, as the loading tests below check with
    // is_mapped(); a built one is not.
    EXPECT_FALSE(d.line_index.is_mapped()) << c.name;
    const std::uint64_t p = data_start(as_bytes(c.bytes), c.skip, c.header);
    // The data start decides the chunk count. There is none when everything before the data
    // consumes the source. Otherwise there is one chunk, whose length and BLAKE3 hash cover every
    // byte from the data start to the end.
    if (p == c.bytes.size()) {
      EXPECT_TRUE(d.chunks.empty()) << c.name;
    } else {
      ASSERT_EQ(d.chunks.size(), 1u) << c.name;
      EXPECT_EQ(d.chunks[0].len, c.bytes.size() - p) << c.name;
      EXPECT_EQ(d.chunks[0].hash, lumora::platform::blake3(as_bytes(c.bytes).subspan(p))) << c.name;
    }
    EXPECT_FALSE(fs::exists(sidecar_path(d.path))) << c.name << ": small sources get no sidecar";
  }
}

// The chunk rule with an 8-byte chunk length: a chunk at c ends before the first '\n' at or after
// c + 8 when c + 8 < n; that '\n' belongs to neither chunk.
TEST(LineIndexChunks, BoundariesWithAShortChunkLength) {
  // Each case holds the source, the chunk starts relative to the data start, their lengths, and
  // the absolute line starts.
  struct Case {
    const char* name;
    std::string bytes;  // all indexed (P = 0)
    Offsets starts;
    std::vector<std::uint64_t> lens;
    Offsets line_starts;
  } cases[] = {
      {"newline exactly at c + len", "aaaaaaaa\nbbb", {0, 9}, {8, 3}, {0, 9}},
      {"no newline after c + len", "aaaa\naaaaaaaaaa", {0}, {15}, {0, 5}},
      {"c + len equal to n", "aaaaaaaa", {0}, {8}, {0}},
      {"boundary newline is the last byte", "aaaaaaaa\n", {0}, {8}, {0}},
      {"three chunks", "aaaaaaaaaa\nbbbbbbbbbb\ncc", {0, 11, 22}, {10, 10, 2}, {0, 11, 22}},
      {"lines inside chunks", "a\nb\nc\nd\ne\nf\ng\nh\ni", {0, 10}, {9, 7}, {0, 2, 4, 6, 8, 10, 12, 14, 16}},
      {"empty chunk after a boundary", "aaaaaaaa\n\nb", {0, 9}, {8, 2}, {0, 9, 10}},
  };
  for (const Case& c : cases) {
    // Data start 0 and chunk length 8, as the test's description states.
    const IndexContext ctx{as_bytes(c.bytes), 0, 8};
    // For "aaaaaaaa\nbbb" (n = 12), the chunk at 0 has 0 + 8 < 12, so the '\n' at 8 closes it with
    // length 8. The next chunk starts at 9 and, since 17 >= 12, runs to the end with length 3.
    EXPECT_EQ(chunk_starts(ctx), c.starts) << c.name;
    // Gives one part per start, each with its chunk's length and hash and the line starts found in
    // it. Concatenating the parts in order gives the whole list, and a separating '\n' still
    // yields the next line start.
    const auto parts = index_chunks_sequential(c.starts, ctx);
    std::vector<std::uint64_t> lens;
    Offsets line_starts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      lens.push_back(parts[i].info.len);
      line_starts.insert(line_starts.end(), parts[i].offsets.begin(), parts[i].offsets.end());
      // The hash covers the chunk's own bytes only, not the separator after it.
      EXPECT_EQ(parts[i].info.hash,
                lumora::platform::blake3(ctx.data.subspan(c.starts[i], parts[i].info.len)))
          << c.name << " chunk " << i;
    }
    EXPECT_EQ(lens, c.lens) << c.name;
    EXPECT_EQ(line_starts, c.line_starts) << c.name;
  }
}

// Offsets are absolute even though chunk starts are relative to the data start.
TEST_F(LineIndexFiles, ChunksAfterAHeaderCarryAbsoluteOffsets) {
  // "h\naaaaaaaa\nbb\n" is 14 bytes. The header ends at 2, and the first chunk is the eight a's
  // before the '\n' at 10. The second chunk starts at absolute 11 and holds the 3 bytes "bb\n",
  // final newline included.
  Dataset d = open(write("h.csv", "h\naaaaaaaa\nbb\n"), 0, true);
  // Chunk length 8 with the real sidecar threshold, so this small source writes no sidecar.
  build_line_index(d, LineIndexLimits{8, kSidecarMinSourceLen});
  EXPECT_EQ(offsets_of(d.line_index), (Offsets{2, 11}));
  ASSERT_EQ(d.chunks.size(), 2u);
  EXPECT_EQ(d.chunks[0].len, 8u);
  EXPECT_EQ(d.chunks[1].len, 3u);
  EXPECT_EQ(d.chunks[1].hash, lumora::platform::blake3(as_bytes(std::string("bb\n"))));
}

// Random sources and chunk lengths: the sequential, the parallel and the one-chunk builds all give
// the oracle's line starts, and the chunks tile the data with one '\n' between neighbours.
TEST_F(LineIndexFiles, SequentialParallelAndOneChunkAgreeOnRandomData) {
  // A fixed seed, so a failing round reproduces exactly.
  std::mt19937_64 rng(104);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = rng() % 5000;
    const unsigned density = 1 + unsigned(rng() % 40);  // one byte in `density` is '\n'
    std::string s(n, 'x');
    for (auto& ch : s) ch = (rng() % density == 0) ? '\n' : char('a' + rng() % 26);
    // In about a third of the rounds a byte order mark comes first, which moves the data start by
    // 3.
    if (rng() % 3 == 0) s.insert(0, "\xEF\xBB\xBF");
    const std::uint64_t skip = rng() % 3;
    const bool header = rng() % 2;
    const std::uint64_t chunk_len = 1 + rng() % 300;
    const fs::path src = write("r.log", s);
    const std::uint64_t p = data_start(as_bytes(s), skip, header);
    const Offsets want = oracle_line_starts(s, p);

    // The same file is opened three times. Per the test's description, the hard-disk mode takes
    // the sequential build and the solid-state mode the parallel one. The third dataset keeps the
    // default chunk length for the one-chunk build.
    Dataset seq = open(src, skip, header, kHardwareHdd);
    Dataset par = open(src, skip, header, kHardwareSsd);
    Dataset one = open(src, skip, header, kHardwareHdd);
    build_line_index(seq, LineIndexLimits{chunk_len, kSidecarMinSourceLen});
    build_line_index(par, LineIndexLimits{chunk_len, kSidecarMinSourceLen});
    build_line_index(one, LineIndexLimits{kChunkLen, kSidecarMinSourceLen});
    const std::string what = "round " + std::to_string(round) + " chunk length " + std::to_string(chunk_len);
    EXPECT_EQ(offsets_of(seq.line_index), want) << what;
    EXPECT_EQ(offsets_of(par.line_index), want) << what;
    EXPECT_EQ(offsets_of(one.line_index), want) << what;
    // Chunk lists must be equal element by element, so the parallel build keeps chunk order and
    // lengths.
    EXPECT_EQ(seq.chunks, par.chunks) << what;

    // Walks from the data start: each chunk but the last is followed by exactly one '\n', and the
    // last ends at the source's end. For example, a chunk of 8 at 3 needs s[11] == '\n' and puts
    // the next chunk at 12.
    std::uint64_t at = p;
    for (std::size_t i = 0; i < seq.chunks.size(); ++i) {
      EXPECT_EQ(seq.chunks[i].hash, lumora::platform::blake3(as_bytes(s).subspan(at, seq.chunks[i].len)))
          << what;
      at += seq.chunks[i].len;
      if (i + 1 < seq.chunks.size()) {
        ASSERT_LT(at, s.size()) << what;
        EXPECT_EQ(s[at], '\n') << what;
        ++at;
      }
    }
    EXPECT_EQ(at, s.size()) << what << ": chunks and separators cover the data";
  }
}

// Megabytes whose line density jumps from sparse to dense and back, with newlines on the borders of
// the build's inner pieces (powers of two from 4 KiB to 1 MiB, counted from chunk starts): the
// lists grow well past their first estimate, and both builds must still give the oracle's line
// starts, the same chunks and byte-identical sidecars.
TEST_F(LineIndexFiles, MegabyteSourcesWithChangingLineDensity) {
  std::mt19937_64 rng(1041);
  std::string s;
  // Appends lines of min_len + rng() % spread copies of one random letter, each ended by '\n',
  // until at least `bytes` more are added. A section may therefore overshoot by up to one line.
  auto lines = [&](std::size_t bytes, std::size_t min_len, std::size_t spread) {
    const std::size_t until = s.size() + bytes;
    while (s.size() < until) {
      s.append(min_len + rng() % spread, char('a' + rng() % 26));
      s += '\n';
    }
  };
  lines(1'200'000, 900, 400);  // about a thousand bytes a line
  lines(1'600'000, 1, 6);      // a few bytes a line
  lines(500'000, 5000, 10);
  lines(400'000, 0, 2);  // mostly empty lines
  // Forces '\n' on both sides of every multiple of 4 KiB, 64 KiB and 1 MiB. The data starts at 0,
  // so these are measured from the first chunk start.
  for (std::size_t border : {std::size_t{4096}, std::size_t{1} << 16, std::size_t{1} << 20}) {
    for (std::size_t at = border; at < s.size(); at += border) {
      s[at - 1] = '\n';
      s[at] = '\n';
    }
  }
  const fs::path src = write("m.log", s);
  // The data start is 0, since there is no skip, no header and no mark.
  const Offsets want = oracle_line_starts(s, 0);

  for (std::uint64_t chunk_len : {std::uint64_t{1} << 20, std::uint64_t{1'700'000}, kChunkLen}) {
    // A sidecar threshold of 1 makes every build write a sidecar, so the two images can be
    // compared.
    const LineIndexLimits limits{chunk_len, 1};
    Dataset seq = open(src, 0, false, kHardwareHdd);
    ASSERT_EQ(build_line_index(seq, limits), IndexOrigin::built);
    const std::string seq_sidecar = read(sidecar_path(src));
    // The sidecar must be removed first; otherwise the parallel dataset would load the sequential
    // one's file and the comparison would test nothing.
    fs::remove(sidecar_path(src));
    Dataset par = open(src, 0, false, kHardwareSsd);
    ASSERT_EQ(build_line_index(par, limits), IndexOrigin::built);
    const std::string par_sidecar = read(sidecar_path(src));
    fs::remove(sidecar_path(src));

    const std::string what = "chunk length " + std::to_string(chunk_len);
    EXPECT_EQ(offsets_of(seq.line_index), want) << what;
    EXPECT_EQ(offsets_of(par.line_index), want) << what;
    EXPECT_EQ(seq.chunks, par.chunks) << what;
    EXPECT_EQ(seq_sidecar, par_sidecar) << what;
    // The image is 32 fixed bytes (source length, magic, N and M, 8 bytes each), plus 8 per line
    // start, plus 40 per chunk record (a 32-byte hash and an 8-byte length).
    EXPECT_EQ(seq_sidecar.size(), 32 + 8 * want.size() + 40 * seq.chunks.size()) << what;
    std::uint64_t at = 0;
    for (const ChunkInfo& c : seq.chunks) {
      EXPECT_EQ(c.hash, lumora::platform::blake3(as_bytes(s).subspan(at, c.len))) << what;
      // The + 1 steps over the '\n' that separates neighbouring chunks.
      at += c.len + 1;
    }
  }
}

// 3000 short lines with a chunk length of 50 give over a hundred chunks, so each thread count gets
// several chunks per thread.
TEST(LineIndexChunks, ParallelKeepsChunkOrderWithManyThreads) {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i) + "\n";
  const IndexContext ctx{as_bytes(s), 0, 50};
  const Offsets starts = chunk_starts(ctx);
  ASSERT_GT(starts.size(), 100u);
  const auto seq = index_chunks_sequential(starts, ctx);
  for (int threads : {1, 3, 8}) {
    // For 1, 3 and 8 threads, every part must equal the sequential part at the same index, offsets
    // and info alike.
    const auto par = index_chunks_parallel(starts, ctx, threads);
    ASSERT_EQ(par.size(), seq.size());
    for (std::size_t i = 0; i < seq.size(); ++i) {
      EXPECT_EQ(par[i].offsets, seq[i].offsets) << threads << " threads, chunk " << i;
      EXPECT_EQ(par[i].info, seq[i].info) << threads << " threads, chunk " << i;
    }
  }
}

TEST(LineIndexChunks, ThreadsFollowTheCallersArenaCappedAboveOneGigabyte) {
  struct Case {
    int arena;
    std::uint64_t bytes;
    int want;
  } cases[] = {
      {16, 1'000'000'000, 16},  // exactly 10^9 is not capped
      {16, 1'000'000'001, 8},  {5, 1'000'000'001, 5}, {3, 0, 3}, {12, 64, 12},
  };
  for (const Case& c : cases) {
    tbb::task_arena arena(c.arena);
    int got = 0;
    // Called inside execute, so it sees this arena's concurrency rather than the default arena's.
    // Above 10^9 bytes, 16 becomes 8 while 5 stays 5.
    arena.execute([&] { got = parallel_build_threads(c.bytes); });
    EXPECT_EQ(got, c.want) << "arena " << c.arena << ", " << c.bytes << " bytes";
  }
}

// The suffix is appended to the full file name, so extensions such as .tar.gz stay and none is
// replaced.
TEST(LineIndexSidecar, PathBesideTheSource) {
  EXPECT_EQ(sidecar_path("/var/log/dns.log"), fs::path("/var/log/dns.log.lmdx"));
  EXPECT_EQ(sidecar_path("dump"), fs::path("dump.lmdx"));
  EXPECT_EQ(sidecar_path("a/b.tar.gz"), fs::path("a/b.tar.gz.lmdx"));
}

// The written file, byte for byte, then read back in place.
TEST_F(LineIndexFiles, BuildWritesTheSidecarAndTheNextOpenLoadsIt) {
  // A 25-byte source. The header "h\n" puts the data start at 2, and the other line starts, 8 and
  // 20, follow the '\n' at 7 and 19.
  const std::string s = "h\nfirst\nsecond line\nthird";
  const fs::path src = write("s.log", s);
  // Chunk length 8 gives two chunks, and threshold 1 gives even this small source a sidecar.
  const LineIndexLimits limits{8, 1};
  Dataset d = open(src, 0, true);
  ASSERT_EQ(build_line_index(d, limits), IndexOrigin::built);
  const Offsets want = {2, 8, 20};
  EXPECT_EQ(offsets_of(d.line_index), want);
  ASSERT_EQ(d.chunks.size(), 2u);  // "first\nse" + "cond line" cut at '\n' 18, then "third"

  const std::string image = read(sidecar_path(src));
  ASSERT_EQ(image.size(), 32 + 8 * want.size() + 40 * d.chunks.size());
  // Decodes 8 little-endian bytes at `at`, folding from the most significant byte at at + 7 down
  // to at.
  auto le = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | std::uint8_t(image[at + i]);
    return v;
  };
  // The layout as checked: source length at 0, the 8-byte magic at 8, N at 16, N offsets from 24,
  // M after them, then M records of hash and length.
  EXPECT_EQ(le(0), s.size());
  EXPECT_EQ(image.substr(8, 8), "VOVEDAZU");
  EXPECT_EQ(le(16), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(le(24 + 8 * k), want[k]);
  EXPECT_EQ(le(24 + 8 * want.size()), d.chunks.size());
  // Records start after the 24-byte head, the N offsets and the 8-byte M, at 32 + 8N.
  const std::size_t rec = 32 + 8 * want.size();
  EXPECT_EQ(image.substr(rec, 32), std::string(d.chunks[0].hash.begin(), d.chunks[0].hash.end()));
  EXPECT_EQ(le(rec + 32), d.chunks[0].len);
  // Each record is 40 bytes, so the second length sits at rec + 40 + 32.
  EXPECT_EQ(le(rec + 40 + 32), d.chunks[1].len);

  // Loaded as stored: options that would give another data start are not compared.
  Dataset again = open(src, 0, false);
  // The reopened dataset has no header flag, which would give data start 0, yet it loads the
  // stored {2, 8, 20}.
  EXPECT_EQ(build_line_index(again, limits), IndexOrigin::loaded);
  EXPECT_TRUE(again.line_index.is_mapped());
  EXPECT_EQ(offsets_of(again.line_index), want);
  EXPECT_EQ(again.chunks, d.chunks);
  EXPECT_EQ(read(sidecar_path(src)), image) << "a load writes nothing";
}

// The real threshold, on sparse files of zeros (one chunk each, no line but the first).
TEST_F(LineIndexFiles, SidecarThresholdIsFiftyMebibytes) {
  // One byte below the threshold and exactly at it; the threshold decides whether the sidecar is
  // written.
  for (std::uint64_t size : {kSidecarMinSourceLen - 1, kSidecarMinSourceLen}) {
    const fs::path src = dir_ / ("sparse_" + std::to_string(size) + ".bin");
    {
      const int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      // ftruncate on a fresh file makes a sparse file of zeros with no '\n', so the index is just
      // {0} and the data is one chunk.
      ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
      ::close(fd);
    }
    Dataset d = open(src, 0, false, kHardwareSsd);
    EXPECT_EQ(build_line_index(d, LineIndexLimits{}), IndexOrigin::built);
    EXPECT_EQ(offsets_of(d.line_index), (Offsets{0}));
    ASSERT_EQ(d.chunks.size(), 1u);
    EXPECT_EQ(d.chunks[0].len, size);
    const bool large = size >= kSidecarMinSourceLen;
    EXPECT_EQ(fs::exists(sidecar_path(src)), large) << size;
    if (!large) {
      // A valid-looking sidecar beside a source below the threshold is not read either.
      const std::string image = [&] {
        // The planted image holds {0, 7}, unlike the built {0}, so a load would show in the
        // offsets.
        auto v = sidecar_image(size, Offsets{0, 7}, {});
        return std::string(v.begin(), v.end());
      }();
      // Written under the sidecar's file name in the scratch directory, the same place
      // sidecar_path gives for src.
      write(sidecar_path(src).filename().string(), image);
      Dataset again = open(src, 0, false, kHardwareSsd);
      EXPECT_EQ(build_line_index(again, LineIndexLimits{}), IndexOrigin::built);
      EXPECT_EQ(offsets_of(again.line_index), (Offsets{0}));
      continue;
    }
    // 32 fixed bytes, one 8-byte offset and one 40-byte chunk record.
    EXPECT_EQ(fs::file_size(sidecar_path(src)), 32u + 8 + 40);
    Dataset again = open(src, 0, false, kHardwareSsd);
    // The second open at the threshold must load the file the first one wrote.
    EXPECT_EQ(build_line_index(again, LineIndexLimits{}), IndexOrigin::loaded);
    EXPECT_EQ(again.chunks, d.chunks);
  }
}

// Header flag on an 18-byte source with no newline: the header takes every byte, so there are no
// line starts and no chunks.
TEST_F(LineIndexFiles, EmptyIndexOfALargeSourceStillGetsASidecar) {
  const fs::path src = write("e.log", "only a header line");
  Dataset d = open(src, 0, true);
  EXPECT_EQ(build_line_index(d, LineIndexLimits{kChunkLen, 1}), IndexOrigin::built);
  EXPECT_EQ(d.line_index.size(), 0u);
  EXPECT_TRUE(d.chunks.empty());
  // The expected image is only the 32 fixed bytes, with N = 0 and M = 0 after the source length
  // 18.
  const auto want = sidecar_image(18, {}, {});
  EXPECT_EQ(read(sidecar_path(src)), std::string(want.begin(), want.end()));
  EXPECT_EQ(want.size(), 32u);
}

TEST_F(LineIndexFiles, StaleSidecarIsRebuiltAndOverwritten) {
  const std::string s = "a\nb\nc\n";
  const fs::path src = write("st.log", s);
  const LineIndexLimits limits{kChunkLen, 1};
  // A stored source length one below and one above the real 6 bytes must each be rejected.
  for (std::uint64_t stored : {s.size() - 1, s.size() + 1}) {
    // Five offsets that would show up at once if the stale file were loaded.
    const auto bogus = sidecar_image(stored, Offsets{0, 1, 2, 3, 4}, {});
    write("st.log.lmdx", std::string(bogus.begin(), bogus.end()));
    Dataset d = open(src);
    EXPECT_EQ(build_line_index(d, limits), IndexOrigin::built) << stored;
    EXPECT_EQ(offsets_of(d.line_index), (Offsets{0, 2, 4}));
    const auto fresh = sidecar_image(s.size(), Offsets{0, 2, 4}, d.chunks);
    // The rebuild replaces the stale file with the fresh image of {0, 2, 4} and the built chunk.
    EXPECT_EQ(read(sidecar_path(src)), std::string(fresh.begin(), fresh.end())) << stored;
  }
}

// Sidecar bytes of every shape beside a 6-byte source whose built index is {0, 2, 4}.
TEST_F(LineIndexFiles, SidecarAcceptanceRules) {
  const std::string s = "a\nb\nc\n";
  const fs::path src = write("acc.log", s);
  // 8-byte little-endian encoder, the inverse of the reader in the test above.
  auto le = [](std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = char(v >> (8 * i));
    return out;
  };
  const std::string len = le(s.size());
  const std::string magic = "VOVEDAZU";
  // Recognizable records: 32 fill bytes as the hash and lengths 11 and 22, so a loaded chunk shows
  // which record it came from.
  const std::string record_a = std::string(32, 'A') + le(11);
  const std::string record_b = std::string(32, 'B') + le(22);
  struct Case {
    const char* name;
    std::string bytes;
    bool loaded;
    Offsets offsets;  // when loaded
    std::size_t chunks;
  } cases[] = {
      {"empty file", "", false, {}, 0},
      {"15 bytes", len + "VOVEDAZ", false, {}, 0},
      {"16 bytes, magic only", len + magic, false, {}, 0},
      {"24 bytes, N = 0 but no M", len + magic + le(0), false, {}, 0},
      {"31 bytes", len + magic + le(0) + "1234567", false, {}, 0},
      {"32 bytes, N = 0, M = 0", len + magic + le(0) + le(0), true, {}, 0},
      {"other source length", le(s.size() + 1) + magic + le(0) + le(0), false, {}, 0},
      {"N offsets do not fit", len + magic + le(2) + le(7) + le(0), false, {}, 0},
      {"N offsets fit, M field missing", len + magic + le(1) + le(7), false, {}, 0},
      {"N near 2^61 wraps 8N", len + magic + le(std::uint64_t(1) << 61) + le(0), false, {}, 0},
      {"N = 2^64 - 1", len + magic + le(~std::uint64_t(0)) + le(0), false, {}, 0},
      {"offsets used as stored", len + magic + le(2) + le(5) + le(1) + le(0), true, {5, 1}, 0},
      {"M = 2, both records", len + magic + le(1) + le(0) + le(2) + record_a + record_b, true, {0}, 2},
      {"M larger than records present",
       len + magic + le(1) + le(0) + le(9) + record_a + record_b,
       true,
       {0},
       2},
      {"huge M", len + magic + le(1) + le(0) + le(~std::uint64_t(0)) + record_a, true, {0}, 1},
      {"partial last record",
       len + magic + le(1) + le(0) + le(2) + record_a + record_b.substr(0, 39),
       true,
       {0},
       1},
      {"M smaller than records present",
       len + magic + le(1) + le(0) + le(1) + record_a + record_b,
       true,
       {0},
       1},
      // A 6-byte source has at most two chunks of at least 4 bytes and a '\n' each.
      {"more records than the source has chunks",
       len + magic + le(1) + le(0) + le(3) + record_a + record_b + record_a,
       false,
       {},
       0},
      {"huge M, more records than the source has chunks",
       len + magic + le(1) + le(0) + le(~std::uint64_t(0)) + record_a + record_b + record_a,
       false,
       {},
       0},
      {"old layout, 3 offsets", len + le(0) + le(3) + le(5), true, {0, 3, 5}, 0},
      {"old layout, 1 offset", len + le(9), true, {9}, 0},
      {"old layout, 8 bytes", len, false, {}, 0},
      {"old layout, not a multiple of 8", len + le(0) + "xyz", false, {}, 0},
  };
  // Chunks of 4 bytes, so that two chunk records are plausible; this source builds into one.
  const LineIndexLimits limits{4, 1};
  // N = 2^61 makes 8N wrap to 0 in 64 bits, yet that case must be rejected. Records are limited by
  // the bytes present, so a larger M loads fewer. Three records present exceed max_chunk_count(6,
  // 4) = 2 and are refused. Files without the magic are read as the old layout: source length,
  // then offsets.
  for (const Case& c : cases) {
    // Each case overwrites the sidecar before a fresh open, so no case sees an earlier case's
    // rewrite.
    write("acc.log.lmdx", c.bytes);
    Dataset d = open(src);
    const IndexOrigin origin = build_line_index(d, limits);
    EXPECT_EQ(origin == IndexOrigin::loaded, c.loaded) << c.name;
    EXPECT_EQ(d.line_index.is_mapped(), c.loaded) << c.name;
    if (c.loaded) {
      EXPECT_EQ(offsets_of(d.line_index), c.offsets) << c.name;
      EXPECT_EQ(d.chunks.size(), c.chunks) << c.name;
      if (c.chunks > 0) {
        std::array<std::uint8_t, 32> a;
        a.fill('A');
        EXPECT_EQ(d.chunks[0].hash, a) << c.name;
        EXPECT_EQ(d.chunks[0].len, 11u) << c.name;
      }
      if (c.chunks > 1) {
        EXPECT_EQ(d.chunks[1].len, 22u) << c.name;
      }
      // A loaded file is left as it is, even a truncated or oddly counted one.
      EXPECT_EQ(read(sidecar_path(src)), c.bytes) << c.name << ": a loaded sidecar is left as it is";
    } else {
      // Rejected cases rebuild. Chunk length 4 on "a\nb\nc\n" gives one chunk: the first '\n' at
      // or after 4 is at 5, and the next start, 6, is the end.
      EXPECT_EQ(offsets_of(d.line_index), (Offsets{0, 2, 4})) << c.name;
      EXPECT_EQ(d.chunks.size(), 1u) << c.name;
      const auto fresh = sidecar_image(s.size(), Offsets{0, 2, 4}, d.chunks);
      EXPECT_EQ(read(sidecar_path(src)), std::string(fresh.begin(), fresh.end())) << c.name << ": rewritten";
    }
  }
}

// Things in the sidecar's place that are not regular files: built, never waited on, not written
// through.
TEST_F(LineIndexFiles, SidecarThatIsNotARegularFile) {
  const std::string s = "x\ny\n";
  const fs::path src = write("odd.log", s);
  const fs::path side = sidecar_path(src);
  const LineIndexLimits limits{kChunkLen, 1};

  // A FIFO in the sidecar's place. A blocking open for reading would wait for a writer, so the
  // build returning shows it did not wait.
  ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
  Dataset d = open(src);
  EXPECT_EQ(build_line_index(d, limits), IndexOrigin::built);
  EXPECT_EQ(offsets_of(d.line_index), (Offsets{0, 2}));
  // symlink_status looks at the entry itself, so this checks that the FIFO is still in place and
  // was not replaced.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(side)));
  fs::remove(side);

  // Next, a directory in the sidecar's place.
  fs::create_directory(side);
  Dataset e = open(src);
  EXPECT_EQ(build_line_index(e, limits), IndexOrigin::built);
  fs::remove(side);

  // A link planted in the sidecar's place does not redirect the write to its target.
  const fs::path target = write("victim.txt", "keep me");
  // A symbolic link to a file holding "keep me"; the target's content is checked after the build.
  fs::create_symlink(target, side);
  Dataset f = open(src);
  EXPECT_EQ(build_line_index(f, limits), IndexOrigin::built);
  EXPECT_EQ(read(target), "keep me");
}

// The chunk count is the sidecar's word alone: one far beyond what the source can have, in a file
// made sparse to hold that many records, must neither size a list nor be believed.
TEST_F(LineIndexFiles, SidecarWithAFalseChunkCountIsRebuilt) {
  const std::string s = "a\nb\nc\n";
  const fs::path src = write("false.log", s);
  const fs::path side = sidecar_path(src);
  // A header image with one offset {0} and no records is 40 bytes, with M in the last 8.
  const auto header = sidecar_image(s.size(), Offsets{0}, {});
  std::string image(header.begin(), header.end());
  // M sits after the 24-byte head and the one offset, at bytes 32 to 39.
  for (int i = 0; i < 8; ++i) image[24 + 8 + i] = char(0xFF);  // M = 2^64 - 1
  write(side.filename().string(), image);
  {
    const int fd = ::open(side.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Grows the file to 2^40 bytes as a sparse hole, so enough bytes exist for many records.
    const int grown = ::ftruncate(fd, off_t(1) << 40);
    ::close(fd);
    // On a filesystem that refuses a file this large, the test is skipped.
    if (grown != 0) GTEST_SKIP() << "no 1 TiB sparse file here";
  }
  Dataset d = open(src);
  // The 6-byte source can have only one chunk at the default length, so the count is refused and
  // the index rebuilt.
  EXPECT_EQ(build_line_index(d, LineIndexLimits{kChunkLen, 1}), IndexOrigin::built);
  EXPECT_EQ(offsets_of(d.line_index), (Offsets{0, 2, 4}));
  ASSERT_EQ(d.chunks.size(), 1u);
  const auto fresh = sidecar_image(s.size(), Offsets{0, 2, 4}, d.chunks);
  EXPECT_EQ(read(side), std::string(fresh.begin(), fresh.end()));
}

// The cases fit ceil(source_len / (chunk_len + 1)): every chunk but the last takes at least
// chunk_len bytes plus one '\n', so 11 bytes at length 4 allow 3. At the maximum, chunk_len + 1
// wraps, and the result is 1. Length 0 allows one chunk per byte.
TEST(LineIndexSidecar, MostChunksASourceCanHave) {
  const struct {
    std::uint64_t source_len;
    std::uint64_t chunk_len;
    std::uint64_t want;
  } cases[] = {
      {0, 4, 0},
      {1, 4, 1},
      {5, 4, 1},
      {6, 4, 2},
      {10, 4, 2},
      {11, 4, 3},
      {6, 6, 1},
      {6, 9, 1},
      {kChunkLen, kChunkLen, 1},
      {kChunkLen + 2, kChunkLen, 2},
      {100, ~std::uint64_t(0), 1},
      {3, 0, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(max_chunk_count(c.source_len, c.chunk_len), c.want) << c.source_len << " / " << c.chunk_len;
}

// A hard link is not a symbolic link: O_NOFOLLOW does not stop a write through it.
TEST_F(LineIndexFiles, HardLinkedSidecarLeavesItsOtherNameAlone) {
  const std::string s = "x\ny\n";
  const fs::path src = write("linked.log", s);
  const fs::path other = write("other.txt", "keep me");
  // Before the build, the sidecar name is a second hard link to other.txt.
  fs::create_hard_link(other, sidecar_path(src));
  Dataset d = open(src);
  EXPECT_EQ(build_line_index(d, LineIndexLimits{kChunkLen, 1}), IndexOrigin::built);
  EXPECT_EQ(read(other), "keep me");
  // A link count of 1 means the sidecar name no longer refers to other.txt's file.
  EXPECT_EQ(fs::hard_link_count(other), 1u);
  const auto fresh = sidecar_image(s.size(), Offsets{0, 2}, d.chunks);
  EXPECT_EQ(read(sidecar_path(src)), std::string(fresh.begin(), fresh.end()));
  // Nothing but the three files: the new sidecar was renamed into place.
  std::vector<std::string> names;
  // Listing the directory also shows that no temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"linked.log", "linked.log.lmdx", "other.txt"}));
}

TEST_F(LineIndexFiles, UnwritableFolderStillGivesTheIndex) {
  const std::string s = "1\n2\n3";
  const fs::path src = write("ro.log", s);
  // A sidecar path below a regular file can never be created.
  Dataset d = open(src);
  // Only the path changes: d.data still maps ro.log, so the index is built from it, while
  // sidecar_path(d.path) lies under a regular file and cannot be created.
  d.path = src / "inner.log";
  EXPECT_EQ(build_line_index(d, LineIndexLimits{kChunkLen, 1}), IndexOrigin::built);
  EXPECT_EQ(offsets_of(d.line_index), (Offsets{0, 2, 4}));
}

}  // namespace
