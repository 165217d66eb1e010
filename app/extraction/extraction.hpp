// The extraction: every configured source is ingested and analysed in order, the per-source lists
// are merged per address (two or more sources), totalled, timed, cut to the row limit and written
// as JSON. No GUI dependency: the command wrapper copies the settings and calls `run_extraction`.
//
// Errors: "No directories configured for extraction." for an empty source list, or the display text
// of the first source whose ingest fails; on error nothing is printed and earlier rows are dropped.
// The engine's orderly stop (its hard-disk pool cannot be created) also comes back as an error
// holding the stop message. The cancel flag is cleared at the start, then only read.
//
// Thread-safety: calls share only the cancel flag and the engine's pools. Country texts of the
// returned rows view the embedded database and live for the whole process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/ioc.hpp"
#include "engine/analysis.hpp"
#include "engine/ingest.hpp"
#include "platform/result.hpp"

namespace lumora::app {

using engine::analysis::FileCount;
using engine::analysis::IpResult;

inline constexpr std::size_t kRowLimit = 1000;
inline constexpr std::string_view kNoSources = "No directories configured for extraction.";

struct ExtractionResult {
  std::vector<IpResult> results;  // at most the row limit, count descending
  std::uint64_t total_unique = 0;
  std::uint64_t total_hits = 0;
  bool truncated = false;
};

// 2 (solid-state) for exactly "ssd", 1 (hard disk) for every other text.
engine::ingest::HardwareMode hardware_mode_from_setting(std::string_view setting);
// 0 for exactly "v4", 1 for exactly "v6", 2 (both) for every other text.
analytics::ioc::IpMode ip_mode_from_text(std::string_view mode);

// Runs one extraction. `row_limit` 0 keeps every row. The timing line goes to `timing_out` when it
// is not null. Its elapsed time runs from `started` when given (a caller that copied the sources
// and the mode first counts the copies too), else from this call's start. A source text holding a
// NUL byte fails like a file that cannot be opened.
platform::Result<ExtractionResult> run_extraction(
    std::vector<std::string> sources, std::string_view storage_mode, std::string_view mode,
    std::atomic<bool>& cancel_flag, std::FILE* timing_out, std::size_t row_limit = kRowLimit,
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt);

// The merge of step "two or more sources": one row per `ip` text, count descending.
std::vector<IpResult> merge_source_rows(std::vector<IpResult> working);

// "2.5s", "1.234567ms", "45.6µs", "999ns": truncated fractions, no trailing zeros.
std::string format_elapsed(std::chrono::nanoseconds elapsed);
std::string timing_line(std::chrono::nanoseconds elapsed, std::uint64_t unique, std::uint64_t hits,
                        bool truncated);

// Compact JSON, keys in the fixed order, absent countries as null.
std::string file_count_to_json(const FileCount& file);
std::string ip_result_to_json(const IpResult& row);
std::string extraction_result_to_json(ExtractionResult result);

}  // namespace lumora::app
