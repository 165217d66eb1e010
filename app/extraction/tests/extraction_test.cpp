// The extraction function: the texts that pick the modes, the merge across sources, totals and the
// row cut, failures, the timing line and the exact JSON text; end to end over temporary folders.
#include "extraction.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace analysis = lumora::engine::analysis;
namespace ioc = lumora::analytics::ioc;
using lumora::app::ExtractionResult;
using lumora::app::FileCount;
using lumora::app::IpResult;
using namespace std::chrono_literals;
using lumora::testing::TempDir;

// Captures what a call prints.
class Captured {
 public:
  // open_memstream updates buf_ and size_ only on a flush or close, which is why text() flushes
  // first.
  Captured() : file_(::open_memstream(&buf_, &size_)) {}
  // The stream is closed before the buffer is freed, because closing can still reallocate and
  // update buf_.
  ~Captured() {
    if (file_) std::fclose(file_);
    std::free(buf_);
  }
  // Copying is deleted because two owners would close the same stream and free the same buffer.
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  std::FILE* file() { return file_; }
  // Flushing makes buf_ and size_ current while the stream stays open for further writes.
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

struct Run {
  lumora::platform::Result<ExtractionResult> result;
  std::string printed;
};

// Each run gets a fresh, cleared flag and its own captured stream. The defaults are both address
// families, solid-state storage and the 1000-row limit.
Run run(std::vector<std::string> sources, std::string_view mode = "both", std::string_view storage = "ssd",
        std::size_t limit = lumora::app::kRowLimit) {
  std::atomic<bool> cancel{false};
  Captured out;
  auto result = lumora::app::run_extraction(std::move(sources), storage, mode, cancel, out.file(), limit);
  return {std::move(result), out.text()};
}

// country_name receives the same view as country_code, so one argument fills both fields.
IpResult row(const char* ip, std::uint64_t count, bool noise, std::optional<std::string_view> code,
             std::vector<std::pair<const char*, std::uint64_t>> files) {
  IpResult r;
  r.ip = ip;
  r.count = count;
  r.is_noise = noise;
  r.country_code = code;
  r.country_name = code;
  // Files are pushed in the order given, without sorting, to stand for what one source produced.
  for (const auto& [p, c] : files) r.top_files.push_back(FileCount{analysis::PathText(p), c});
  return r;
}

// Flattens top_files to (path, count) pairs so that a whole list can be compared with one
// EXPECT_EQ.
std::vector<std::pair<std::string, std::uint64_t>> files_of(const IpResult& r) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& f : r.top_files) out.emplace_back(f.path.str(), f.count);
  return out;
}

// ------------------------------------------------------------------------------------------------
// Texts

TEST(ModeTexts, OnlyExactLowerCaseTextsSelect) {
  struct HardwareCase {
    std::string_view text;
    int mode;
  };
  // Every case except exactly "ssd" maps to 1, including upper case, surrounding spaces and a view
  // that ends in a NUL byte.
  for (const HardwareCase c : {HardwareCase{"ssd", 2},
                               {"hdd", 1},
                               {"", 1},
                               {"SSD", 1},
                               {"ssd ", 1},
                               {" ssd", 1},
                               {std::string_view("ssd\0", 4), 1},
                               {"auto", 1}}) {
    // The text is printed in quotes so that stray spaces show up in a failure message.
    EXPECT_EQ(lumora::app::hardware_mode_from_setting(c.text), c.mode) << "'" << c.text << "'";
  }
  struct IpCase {
    std::string_view text;
    int mode;
  };
  // Only the exact texts "v4" and "v6" pick a single family; everything else, even "4" or "ipv4",
  // means both.
  for (const IpCase c : {IpCase{"v4", 0},
                         {"v6", 1},
                         {"both", 2},
                         {"", 2},
                         {"V4", 2},
                         {"v4 ", 2},
                         {"v6\n", 2},
                         {"4", 2},
                         {"ipv4", 2}}) {
    EXPECT_EQ(lumora::app::ip_mode_from_text(c.text), c.mode) << "'" << c.text << "'";
  }
}

TEST(TimingLine, ElapsedFormats) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* text;
  };
  // Traces: 1'999'999 ns is 1 ms with remainder 999999, so it stays "1.999999ms" rather than
  // rounding to 2ms. 3'600'000'000'000 ns stays in seconds as "3600s", since no larger unit
  // exists.
  const Case cases[] = {
      {2500ms, "2.5s"},
      {3s, "3s"},
      {1'234'567ns, "1.234567ms"},
      {45'600ns, "45.6\u00b5s"},
      {999ns, "999ns"},
      {61'250ms, "61.25s"},
      {1'000'000ns, "1ms"},
      {0ns, "0ns"},
      {1000ns, "1\u00b5s"},
      {1'999ns, "1.999\u00b5s"},
      {1'999'999ns, "1.999999ms"},  // truncated, never rounded up
      {999'999'999ns, "999.999999ms"},
      {1'000'000'001ns, "1.000000001s"},
      {1'000'500ns, "1.0005ms"},
      {3'600'000'000'000ns, "3600s"},
  };
  // The raw nanosecond count labels a failure.
  for (const Case& c : cases) EXPECT_EQ(lumora::app::format_elapsed(c.elapsed), c.text) << c.elapsed.count();
}

TEST(TimingLine, WholeLine) {
  EXPECT_EQ(lumora::app::timing_line(2500ms, 3, 7, false),
            "\U0001F680 [BACKEND] C\u00e1lculo completado en: 2.5s. IPs \u00danicas: 3 | Hits: 7 | Truncado: "
            "false\n");
  // The largest uint64 hit count prints in full, and the truncated flag prints as the word true.
  EXPECT_EQ(lumora::app::timing_line(999ns, 1001, 18446744073709551615ull, true),
            "\U0001F680 [BACKEND] C\u00e1lculo completado en: 999ns. IPs \u00danicas: 1001 | Hits: "
            "18446744073709551615 | Truncado: true\n");
}

// ------------------------------------------------------------------------------------------------
// JSON

TEST(Json, ExactCompactTextWithNullsAndEscapes) {
  // Two rows cover a full record and a bare one: the second has no country texts and no files, so
  // both countries come out as null and top_files as an empty array.
  ExtractionResult r;
  IpResult a;
  a.ip = "8.8.8.8";
  // The largest uint64 value must come out as an unsigned integer without loss.
  a.count = 18446744073709551615ull;
  a.country_code = "US";
  a.country_name = "United States";
  a.is_noise = false;
  a.top_files.push_back(FileCount{analysis::PathText("C:\\logs\\a \"x\".log"), 3});
  a.top_files.push_back(FileCount{analysis::PathText(std::string("ctl\x01\x1f\n\t\r\b\f\x7f-\xc3\xa9/")), 2});
  IpResult b;
  b.ip = "::1";
  b.count = 1;
  b.is_noise = true;
  r.results.push_back(std::move(a));
  r.results.push_back(std::move(b));
  r.total_unique = 2;
  r.total_hits = 5;
  r.truncated = true;
  // The expected text has no spaces after colons or commas, which matches the compact dump.
  EXPECT_EQ(lumora::app::extraction_result_to_json(std::move(r)),
            R"({"results":[{"ip":"8.8.8.8","count":18446744073709551615,"country_code":"US",)"
            R"("country_name":"United States","is_noise":false,"top_files":[{"path":"C:\\logs\\a \"x\".log",)"
            R"("count":3},{"path":"ctl\u0001\u001f\n\t\r\b\f)"
            "\x7f-\xc3\xa9/"
            R"(","count":2}]},{"ip":"::1","count":1,"country_code":null,"country_name":null,"is_noise":true,)"
            R"("top_files":[]}],"total_unique":2,"total_hits":5,"truncated":true})");
}

TEST(Json, EmptyAnswerAndSingleRecords) {
  // A default result gives an empty array and zero totals.
  EXPECT_EQ(lumora::app::extraction_result_to_json({}),
            R"({"results":[],"total_unique":0,"total_hits":0,"truncated":false})");
  EXPECT_EQ(lumora::app::file_count_to_json(FileCount{analysis::PathText("/var/log/a"), 0}),
            R"({"path":"/var/log/a","count":0})");
  // Only a name without a code, showing that each country field becomes null on its own.
  IpResult r;
  r.ip = "1.2.3.4";
  r.country_name = "Name only";
  EXPECT_EQ(lumora::app::ip_result_to_json(r),
            R"({"ip":"1.2.3.4","count":0,"country_code":null,"country_name":"Name only","is_noise":false,)"
            R"("top_files":[]})");
}

// ------------------------------------------------------------------------------------------------
// Merge across sources

TEST(Merge, CountsAddNoiseAndsCountriesComeFromTheFirstSource) {
  // The first three rows stand for one source and the last three for a second source, each address
  // appearing once per source.
  std::vector<IpResult> working;
  working.push_back(row("1.1.1.1", 5, true, "AU", {{"s1/a", 3}, {"s1/b", 2}}));
  working.push_back(row("2.2.2.2", 4, true, std::nullopt, {{"s1/a", 4}}));
  working.push_back(row("3.3.3.3", 1, false, "FR", {{"s1/c", 1}}));
  working.push_back(row("1.1.1.1", 7, false, "DE", {{"s2/x", 2}, {"s2/y", 2}, {"s2/z", 1}}));
  working.push_back(row("2.2.2.2", 1, true, "NL", {{"s2/x", 1}}));
  working.push_back(row("3.3.3.3", 9, true, "FR", {{"s2/q", 9}}));
  const auto merged = lumora::app::merge_source_rows(std::move(working));
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].ip, "1.1.1.1");
  EXPECT_EQ(merged[0].count, 12u);
  EXPECT_FALSE(merged[0].is_noise);
  // AU is kept from the first source, although the second source reported DE for the same address.
  EXPECT_EQ(merged[0].country_code, "AU");
  // Larger first; equal counts in source order (earlier source first).
  EXPECT_EQ(files_of(merged[0]), (std::vector<std::pair<std::string, std::uint64_t>>{
                                     {"s1/a", 3}, {"s1/b", 2}, {"s2/x", 2}, {"s2/y", 2}, {"s2/z", 1}}));
  EXPECT_EQ(merged[1].ip, "3.3.3.3");
  EXPECT_EQ(merged[1].count, 10u);
  EXPECT_FALSE(merged[1].is_noise);
  EXPECT_EQ(merged[2].ip, "2.2.2.2");
  EXPECT_TRUE(merged[2].is_noise) << "noise in every source";
  EXPECT_FALSE(merged[2].country_code) << "the first source had none; later ones never stand in";
}

TEST(Merge, TopFilesKeepThe50Largest) {
  std::vector<std::pair<const char*, std::uint64_t>> first, second;
  // The names are held in a vector reserved up front, so the c_str pointers stored in first and
  // second stay valid while the rows are built.
  static std::vector<std::string> names;
  names.clear();
  names.reserve(60);
  // The first source has counts 100 down to 71 and the second 85 down to 56: sixty entries in all,
  // with the counts 85 to 71 appearing in both.
  for (int i = 0; i < 30; ++i) names.push_back("one/" + std::to_string(100 - i));
  for (int i = 0; i < 30; ++i) names.push_back("two/" + std::to_string(85 - i));
  for (int i = 0; i < 30; ++i) first.emplace_back(names[i].c_str(), 100 - i);
  for (int i = 0; i < 30; ++i) second.emplace_back(names[30 + i].c_str(), 85 - i);
  std::vector<IpResult> working;
  working.push_back(row("9.9.9.9", 1, false, std::nullopt, first));
  working.push_back(row("9.9.9.9", 1, false, std::nullopt, second));
  const auto merged = lumora::app::merge_source_rows(std::move(working));
  ASSERT_EQ(merged.size(), 1u);
  const auto files = files_of(merged[0]);
  ASSERT_EQ(files.size(), 50u);
  EXPECT_EQ(files.front().second, 100u);
  EXPECT_EQ(files.back().second, 66u);  // 100..71 and 85..66: the ten smallest (65..56) are cut
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_GE(files[i - 1].second, files[i].second);
  // Equal counts (85 .. 71 appear twice): the first source's entry comes first.
  const auto at85 = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.second == 85; });
  EXPECT_EQ(at85->first, "one/85");
  EXPECT_EQ((at85 + 1)->first, "two/85");
}

// ------------------------------------------------------------------------------------------------
// End to end

TEST(Extraction, NoSourcesFailsWithoutPrintingOrTouchingTheFlag) {
  // The flag starts set to show that the empty-list error returns before the flag is cleared.
  std::atomic<bool> cancel{true};
  Captured out;
  const auto r = lumora::app::run_extraction({}, "ssd", "both", cancel, out.file());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "No directories configured for extraction.");
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(cancel.load());
}

TEST(Extraction, AFailingSourceDiscardsEarlierRowsAndPrintsNothing) {
  TempDir dir;
  dir.write("good/a.log", "1.2.3.4");
  const std::string good = (dir.path() / "good").string();
  // The third source would succeed, but the call stops at the missing second one.
  const auto r = run({good, (dir.path() / "missing.log").string(), good});
  ASSERT_FALSE(r.result.ok());
  // The error text is the system's message for the missing path.
  EXPECT_EQ(r.result.error().text(), "No such file or directory (os error 2)");
  EXPECT_EQ(r.printed, "");
}

// The system would read such a text only up to its NUL, and so read another file.
TEST(Extraction, ASourceTextHoldingANulNamesNoFile) {
  TempDir dir;
  dir.write("mixed.log", "1.2.3.4");
  dir.write("good/a.log", "5.6.7.8");
  const std::string mixed = (dir.path() / "mixed.log").string();
  const std::string good = (dir.path() / "good").string();
  // The NUL sits at the end, after a valid earlier source, at the very start, and inside a folder
  // path that a valid source follows.
  const std::vector<std::vector<std::string>> cases = {
      {mixed + std::string("\0junk", 5)},
      {good, mixed + std::string("\0", 1)},
      {std::string("\0", 1) + mixed},
      {good + std::string("\0/a.log", 7), good},
  };
  for (const auto& sources : cases) {
    const auto r = run(sources);
    ASSERT_FALSE(r.result.ok()) << sources.front();
    EXPECT_EQ(r.result.error().text(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(r.printed, "");
  }
}

TEST(Extraction, ClearsTheFlagAtTheStartAndPrintsOneTimingLine) {
  TempDir dir;
  // Two hits for one IPv4 address plus one IPv6 address give 2 unique addresses and 3 hits.
  dir.write("a.log", "1.2.3.4 1.2.3.4 fe80::1");
  std::atomic<bool> cancel{true};  // a cancel from before the call is forgotten
  Captured out;
  auto r = lumora::app::run_extraction({dir.path().string()}, "ssd", "both", cancel, out.file());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(cancel.load());
  EXPECT_EQ(r.value().total_unique, 2u);
  EXPECT_EQ(r.value().total_hits, 3u);
  const std::string printed = out.text();
  const std::string head = "\U0001F680 [BACKEND] C\u00e1lculo completado en: ";
  // rfind with position 0 is a starts-with check on the printed text.
  ASSERT_EQ(printed.rfind(head, 0), 0u) << printed;
  EXPECT_NE(printed.find(". IPs \u00danicas: 2 | Hits: 3 | Truncado: false\n"), std::string::npos) << printed;
  // Exactly one newline means exactly one timing line was written.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
  // No stream: the line is dropped without an error.
  EXPECT_TRUE(lumora::app::run_extraction({dir.path().string()}, "ssd", "both", cancel, nullptr).ok());
}

TEST(Extraction, ModeTextsReachTheEngine) {
  TempDir dir;
  dir.write("a.log", "1.2.3.4 fe80::1");
  struct Case {
    const char* mode;
    std::uint64_t unique;
  };
  // The storage text only chooses the hardware mode and must leave the counts unchanged. Of the
  // mode texts, only the exact lower-case ones filter.
  for (const Case c : {Case{"v4", 1}, {"v6", 1}, {"both", 2}, {"V4", 2}, {"", 2}}) {
    for (const char* storage : {"ssd", "hdd", "SSD", ""}) {
      const auto r = run({dir.path().string()}, c.mode, storage);
      ASSERT_TRUE(r.result.ok());
      EXPECT_EQ(r.result.value().total_unique, c.unique) << c.mode << " " << storage;
    }
  }
}

TEST(Extraction, TheSameFolderTwiceDoublesCountsWithSideBySideEntries) {
  TempDir dir;
  const std::string a = dir.write("a.log", "8.8.8.8 8.8.8.8 9.9.9.9").string();
  const std::string b = dir.write("b.log", "8.8.8.8").string();
  const auto once = run({dir.path().string()});
  // Both sources list the same two files, so each file appears twice in top_files, and equal
  // counts keep source order.
  const auto twice = run({dir.path().string(), dir.path().string()});
  ASSERT_TRUE(once.result.ok() && twice.result.ok());
  const auto& rows = twice.result.value().results;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ip, "8.8.8.8");
  EXPECT_EQ(rows[0].count, 6u);
  EXPECT_EQ(rows[0].country_code, "US");
  EXPECT_EQ(files_of(rows[0]),
            (std::vector<std::pair<std::string, std::uint64_t>>{{a, 2}, {a, 2}, {b, 1}, {b, 1}}));
  EXPECT_EQ(rows[1].count, 2u);
  EXPECT_EQ(twice.result.value().total_hits, 2 * once.result.value().total_hits);
  EXPECT_EQ(twice.result.value().total_unique, once.result.value().total_unique);
}

TEST(Extraction, RowCutAtOneThousand) {
  TempDir dir;
  auto addresses = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += std::string("10.1.") + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    return text;
  };
  dir.write("exact/a.log", addresses(1000));
  dir.write("over/a.log", addresses(1001) + "10.1.0.0\n");
  {
    const auto r = run({(dir.path() / "exact").string()});
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result.value().results.size(), 1000u);
    EXPECT_EQ(r.result.value().total_unique, 1000u);
    EXPECT_FALSE(r.result.value().truncated);
  }
  {
    const auto r = run({(dir.path() / "over").string()});
    ASSERT_TRUE(r.result.ok());
    const auto& v = r.result.value();
    EXPECT_EQ(v.results.size(), 1000u);
    EXPECT_EQ(v.total_unique, 1001u);
    EXPECT_EQ(v.total_hits, 1002u);
    EXPECT_TRUE(v.truncated);
    EXPECT_EQ(v.results[0].ip, "10.1.0.0");
    EXPECT_NE(r.printed.find("IPs \u00danicas: 1001 | Hits: 1002 | Truncado: true"), std::string::npos);
  }
  {
    // Limit 0 keeps all 1001 rows, yet truncated stays true because it is judged against
    // kRowLimit.
    const auto r = run({(dir.path() / "over").string()}, "both", "ssd", 0);  // 0: no cut
    ASSERT_TRUE(r.result.ok());
    EXPECT_EQ(r.result.value().results.size(), 1001u);
    EXPECT_TRUE(r.result.value().truncated);
  }
}

TEST(Extraction, NothingFoundIsAnEmptyAnswer) {
  TempDir dir;
  dir.write("a.log", "no addresses here");
  auto r = run({dir.path().string()});
  ASSERT_TRUE(r.result.ok());
  EXPECT_NE(r.printed.find("IPs \u00danicas: 0 | Hits: 0 | Truncado: false\n"), std::string::npos);
  EXPECT_EQ(lumora::app::extraction_result_to_json(std::move(r.result.value())),
            R"({"results":[],"total_unique":0,"total_hits":0,"truncated":false})");
}

// Sets the cancel flag during its first scan.
class CancelOnFirstScan final : public ioc::IpExtractor {
 public:
  explicit CancelOnFirstScan(std::atomic<bool>& flag) : flag_(flag) {}
  const char* name() const override { return "cancel-on-first"; }
  // Sets the flag and then delegates to the scalar extractor, so the scan in progress still
  // returns its rows.
  ioc::IpTable extract(const std::uint8_t* data, std::size_t length, ioc::IpMode mode) const override {
    flag_.store(true);
    return ioc::ScalarIpExtractor().extract(data, length, mode);
  }
  void extract_range(ioc::IpTable& table, ioc::ByteSource& source, ioc::IpMode mode,
                     const ioc::StreamShape& shape, std::size_t from, std::size_t to,
                     ioc::PassState& state) const override {
    // The ranged path is covered as well, since it is not known here which entry point the engine
    // picks for a file.
    flag_.store(true);
    ioc::ScalarIpExtractor().extract_range(table, source, mode, shape, from, to, state);
  }

 private:
  // Refers to the test's flag, which outlives the extractor's installation because the override is
  // removed right after the call.
  std::atomic<bool>& flag_;
};

TEST(Extraction, CancelDuringTheFirstSourceAnswersWithWhatItGathered) {
  TempDir dir;
  const std::string one = dir.write("one.log", "5.5.5.5 5.5.5.5 6.6.6.6").string();
  const std::string two = dir.write("two.log", "7.7.7.7").string();
  std::atomic<bool> cancel{false};
  Captured out;
  // The flag is set inside the first scan, after the call has cleared it.
  analysis::set_extractor_for_testing(std::make_shared<CancelOnFirstScan>(cancel));
  // Sources are one, two, two. The flag is raised while one.log is scanned, so the loop stops
  // before the second source and only one.log's three hits come back.
  auto r = lumora::app::run_extraction({one, two, two}, "ssd", "both", cancel, out.file());
  // The override is removed before any ASSERT can return early, so a failure cannot leave it
  // installed for later tests.
  analysis::set_extractor_for_testing(nullptr);
  ASSERT_TRUE(r.ok());
  const auto& v = r.value();
  ASSERT_EQ(v.results.size(), 2u);
  EXPECT_EQ(v.results[0].ip, "5.5.5.5");
  EXPECT_EQ(v.results[0].count, 2u);
  EXPECT_EQ(v.total_hits, 3u);
  EXPECT_NE(out.text().find("Hits: 3 | Truncado: false"), std::string::npos);
  EXPECT_TRUE(cancel.load()) << "never cleared at the end";
}

// Whether `folder` can take `files` more small files: a block and an inode each, and a tenth more
// for the folders holding them (a file system that counts no inodes reports none in total).
bool has_room_for(const fs::path& folder, std::uint64_t files) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  // A tenth more is added for folder entries: 200000 files need 220000 free blocks and inodes.
  const std::uint64_t need = files + files / 10;
  // A total of zero inodes means the file system reports none, so the inode check is skipped.
  return st.f_bavail >= need && (st.f_files == 0 || st.f_favail >= need);
}

// More files than the kernel lets one process map at once: every hit is still counted.
TEST(Extraction, TwoHundredThousandSmallFiles) {
  constexpr int kFiles = 200'000;
  // tmpfs is quick to fill, but /dev/shm may be small (64 MiB in a container by default).
  std::optional<fs::path> parent;
  // Takes the first candidate with enough room, so /dev/shm is preferred over the temporary
  // folder.
  for (const fs::path& p : {fs::path("/dev/shm"), fs::temp_directory_path()}) {
    if (!parent && fs::is_directory(p) && has_room_for(p, kFiles)) parent = p;
  }
  if (!parent)
    GTEST_SKIP() << "neither /dev/shm nor the temporary folder has room for " << kFiles << " files";
  TempDir dir(*parent);
  // Files go into folders of 1000, giving 200 folders, each created just before its first file.
  for (int i = 0; i < kFiles; ++i) {
    const std::string sub = std::to_string(i / 1000);
    if (i % 1000 == 0) fs::create_directory(dir.path() / sub);
    // Even files share one address; odd files each hold their own.
    const std::string text = i % 2 == 0
                                 ? std::string("1.2.3.4\n")
                                 : std::string("10.") + std::to_string(i >> 16) + "." +
                                       std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + "\n";
    const std::string p = (dir.path() / sub / (std::to_string(i) + ".log")).string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  // Mode v4 with limit 0 keeps all 100001 rows.
  const auto r = run({dir.path().string()}, "v4", "ssd", 0);
  ASSERT_TRUE(r.result.ok());
  const auto& v = r.result.value();
  EXPECT_EQ(v.total_hits, static_cast<std::uint64_t>(kFiles));
  EXPECT_EQ(v.total_unique, kFiles / 2 + 1u);
  ASSERT_FALSE(v.results.empty());
  EXPECT_EQ(v.results[0].ip, "1.2.3.4");
  EXPECT_EQ(v.results[0].count, kFiles / 2u);
  // The top address appears in 100000 files, but its file list is capped at 50 entries.
  EXPECT_EQ(v.results[0].top_files.size(), 50u);
}

}  // namespace
