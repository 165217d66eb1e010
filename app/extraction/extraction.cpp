/*
 * Runs the IP extraction over a list of source paths. Each path is ingested and analysed in turn,
 * and the per-source row lists are appended into one vector. With two or more sources,
 * merge_source_rows collapses that vector to one row per address. The rows are then totalled,
 * timed and cut to the row limit. The caller's cancel flag is cleared once at the start; after
 * that it is only read, both between sources and by the engine. The JSON helpers at the end turn
 * the returned rows into compact text with a fixed key order and null for absent country texts.
 */
#include "extraction.hpp"

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/path_text.hpp"

namespace lumora::app {

namespace analysis = engine::analysis;
namespace ingest = engine::ingest;

ingest::HardwareMode hardware_mode_from_setting(std::string_view setting) {
  // The comparison is exact, so "SSD", "ssd " or an empty setting all select the hard-disk mode.
  return setting == "ssd" ? ingest::kHardwareSsd : ingest::kHardwareHdd;
}

analytics::ioc::IpMode ip_mode_from_text(std::string_view mode) {
  if (mode == "v4") return analytics::ioc::kModeV4;
  if (mode == "v6") return analytics::ioc::kModeV6;
  // Any text other than exactly "v4" or "v6", including an empty one, asks for both address
  // families.
  return analytics::ioc::kModeBoth;
}

std::vector<IpResult> merge_source_rows(std::vector<IpResult> working) {
  std::vector<IpResult> merged;
  merged.reserve(working.size());  // never reallocates, so the keys below stay valid
  // Reserved to the input size, which bounds the number of distinct addresses, so the table does
  // not grow during the loop.
  boost::unordered_flat_map<std::string_view, std::size_t> table;
  table.reserve(working.size());
  for (IpResult& row : working) {
    std::size_t index;
    // The lookup uses the incoming row's ip while it is still in place; it is moved only when a
    // new entry is created.
    if (const auto it = table.find(std::string_view(row.ip)); it != table.end()) {
      index = it->second;
    } else {
      index = merged.size();
      IpResult fresh;
      fresh.ip = std::move(row.ip);
      fresh.country_code = row.country_code;
      fresh.country_name = row.country_name;
      // Starts true so that the AND below leaves it set only when every contributing row was
      // noise.
      fresh.is_noise = true;
      merged.push_back(std::move(fresh));
      // The key views the string now stored in merged, not the moved-from text of the input row.
      table.emplace(std::string_view(merged.back().ip), index);
    }
    IpResult& into = merged[index];
    into.count += row.count;
    into.is_noise = into.is_noise && row.is_noise;
    // Files from later sources are appended after those of earlier ones; the sort-and-cut then
    // orders the combined list by count and caps its length.
    into.top_files.insert(into.top_files.end(), std::make_move_iterator(row.top_files.begin()),
                          std::make_move_iterator(row.top_files.end()));
    // A list with fewer than two entries is already in order, so the sort is skipped.
    if (into.top_files.size() >= 2) analysis::sort_and_cut_top_files(into.top_files);
    // Resetting the consumed row frees its strings and file list during the loop rather than all
    // at the end.
    row = IpResult();
  }
  // Frees the input vector's storage before the final sort, which lowers peak memory.
  std::vector<IpResult>().swap(working);
  analysis::sort_results(merged);
  return merged;
}

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  // Negative durations are clamped to zero and print as "0ns".
  const std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* suffix;
  };
  // Units are tried from largest to smallest, and the first one not larger than ns is used.
  // Example: 1'234'567 ns is below one second, so milliseconds are used; the whole part is 1 and
  // the remainder is 234567, giving "1.234567ms".
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}};
  for (const Unit& unit : kUnits) {
    if (ns < unit.size) continue;
    std::string out = std::to_string(ns / unit.size);
    std::string fraction = std::to_string(ns % unit.size);
    // Left-pads the remainder to the unit's digit count. The remainder is always below the unit
    // size, so the pad length never underflows. Example: 1'000'500 ns leaves 500, which is padded
    // to "000500" and trimmed to "0005".
    fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // When the remainder is all zeros, no dot is printed, as in "3s" and "1ms".
    if (!fraction.empty()) out += "." + fraction;
    return out + unit.suffix;
  }
  // Below one microsecond, the raw nanosecond count is printed.
  return std::to_string(ns) + "ns";
}

std::string timing_line(std::chrono::nanoseconds elapsed, std::uint64_t unique, std::uint64_t hits,
                        bool truncated) {
  return "\U0001F680 [BACKEND] C\u00e1lculo completado en: " + format_elapsed(elapsed) +
         ". IPs \u00danicas: " + std::to_string(unique) + " | Hits: " + std::to_string(hits) +
         " | Truncado: " + (truncated ? "true" : "false") + "\n";
}

platform::Result<ExtractionResult> run_extraction(
    std::vector<std::string> sources, std::string_view storage_mode, std::string_view mode,
    std::atomic<bool>& cancel_flag, std::FILE* timing_out, std::size_t row_limit,
    std::optional<std::chrono::steady_clock::time_point> started) {
  // The start time is taken before any validation, so a time passed in by the caller also covers
  // the caller's own copying.
  const auto start = started.value_or(std::chrono::steady_clock::now());
  // Returns before the cancel flag is touched, so an empty list leaves a pending cancel set.
  if (sources.empty()) return platform::Error(std::string(kNoSources));
  const ingest::HardwareMode hardware_mode = hardware_mode_from_setting(storage_mode);
  const analytics::ioc::IpMode ip_mode = ip_mode_from_text(mode);

  // Cleared only here: a cancel raised before this call is dropped, and nothing clears the flag
  // afterwards.
  cancel_flag.store(false);
  std::vector<IpResult> working;
  try {
    for (const std::string& source : sources) {
      // Checked before each source. A cancel skips the remaining sources, but the rows already
      // gathered are still totalled and returned.
      if (cancel_flag.load()) break;
      // A NUL in the path text ends the call with an error before ingest, and rows from earlier
      // sources are discarded.
      if (auto unnamed = platform::nul_in_path(source)) return *unnamed;
      ingest::IngestOptions options;
      options.hardware_mode = hardware_mode;
      options.no_index = true;
      options.has_header = true;
      options.quoted = false;
      options.skip_lines = 0;
      options.include_all_dirs = false;
      auto root = ingest::ingest_root(std::filesystem::path(source), options);
      // The first ingest failure ends the whole call with that error; nothing is printed and
      // earlier rows are dropped.
      if (!root) return root.error();
      // The engine also receives the flag, so a cancel can cut the current source's scan short.
      auto rows = analysis::analyze_ips_entry(root.value(), &cancel_flag, ip_mode);
      // The first non-empty batch is moved in whole instead of being appended element by element.
      if (working.empty()) {
        working = std::move(rows);
      } else {
        working.insert(working.end(), std::make_move_iterator(rows.begin()),
                       std::make_move_iterator(rows.end()));
      }
    }
  } catch (const analysis::WorkStopped&) {
    // The engine's orderly stop: the call ends with its message instead of staying unanswered.
    return platform::Error(std::string(analysis::kHddPoolStop));
  }

  // With a single source, the rows are kept exactly as the engine returned them.
  if (sources.size() >= 2) working = merge_source_rows(std::move(working));

  ExtractionResult result;
  // Totals are computed before the cut, so they cover every row, not just the rows that are kept.
  result.total_unique = working.size();
  for (const IpResult& row : working) result.total_hits += row.count;
  // This compares against the fixed kRowLimit, not row_limit. With row_limit 0 and 1001 rows,
  // every row is kept and truncated is still true.
  result.truncated = working.size() > kRowLimit;

  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // The line is written and flushed before the cut, so elapsed covers neither the cut nor any
  // later JSON conversion. A null stream drops the line silently.
  if (timing_out) {
    const std::string line = timing_line(elapsed, result.total_unique, result.total_hits, result.truncated);
    std::fwrite(line.data(), 1, line.size(), timing_out);
    std::fflush(timing_out);
  }

  // Erases the tail in place. With 1001 rows and a limit of 1000, only the last row is removed.
  if (row_limit != 0 && working.size() > row_limit) working.erase(working.begin() + row_limit, working.end());
  result.results = std::move(working);
  return result;
}

namespace {

using Json = nlohmann::ordered_json;

Json file_count_json(const FileCount& file) {
  Json j = Json::object();
  j["path"] = file.path.str();
  j["count"] = file.count;
  return j;
}

Json optional_text(const std::optional<std::string_view>& text) {
  // Null for an absent text; otherwise the viewed text is copied into a string.
  return text ? Json(std::string(*text)) : Json(nullptr);
}

// ordered_json keeps insertion order, so the keys come out exactly in the order assigned below.
Json ip_result_json(const IpResult& row) {
  Json j = Json::object();
  j["ip"] = row.ip;
  j["count"] = row.count;
  j["country_code"] = optional_text(row.country_code);
  j["country_name"] = optional_text(row.country_name);
  j["is_noise"] = row.is_noise;
  Json files = Json::array();
  for (const FileCount& file : row.top_files) files.push_back(file_count_json(file));
  j["top_files"] = std::move(files);
  return j;
}

// Paths are valid UTF-8 by construction; replacing keeps the writer from ever throwing.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string file_count_to_json(const FileCount& file) { return dump(file_count_json(file)); }

std::string ip_result_to_json(const IpResult& row) { return dump(ip_result_json(row)); }

// The result is taken by value so its rows can be freed as soon as they are converted. The rows
// and their JSON copy are then not both held while the text is written.
std::string extraction_result_to_json(ExtractionResult result) {
  Json j = Json::object();
  Json rows = Json::array();
  for (const IpResult& row : result.results) rows.push_back(ip_result_json(row));
  std::vector<IpResult>().swap(result.results);
  j["results"] = std::move(rows);
  j["total_unique"] = result.total_unique;
  j["total_hits"] = result.total_hits;
  j["truncated"] = result.truncated;
  // Compact form with no spaces or newlines, and with invalid UTF-8 replaced instead of thrown on.
  return dump(j);
}

}  // namespace lumora::app
