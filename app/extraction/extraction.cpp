#include "extraction.hpp"

namespace lumora::app {

engine::ingest::HardwareMode hardware_mode_from_setting(std::string_view setting) {
  return setting == "ssd" ? engine::ingest::kHardwareSsd : engine::ingest::kHardwareHdd;
}

analytics::ioc::IpMode ip_mode_from_text(std::string_view mode) {
  if (mode == "v4") return analytics::ioc::kModeV4;
  if (mode == "v6") return analytics::ioc::kModeV6;
  return analytics::ioc::kModeBoth;
}

platform::Result<ExtractionResult> run_extraction(std::vector<std::string> sources, std::string_view,
                                                  std::string_view, std::atomic<bool>&, std::FILE*,
                                                  std::size_t) {
  if (sources.empty()) return platform::Error(std::string(kNoSources));
  return ExtractionResult{};
}

std::vector<IpResult> merge_source_rows(std::vector<IpResult> working) { return working; }
std::string format_elapsed(std::chrono::nanoseconds) { return {}; }
std::string timing_line(std::chrono::nanoseconds, std::uint64_t, std::uint64_t, bool) { return {}; }
std::string file_count_to_json(const FileCount&) { return {}; }
std::string ip_result_to_json(const IpResult&) { return {}; }
std::string extraction_result_to_json(ExtractionResult) { return {}; }

}  // namespace lumora::app
