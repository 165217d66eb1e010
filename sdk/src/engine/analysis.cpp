#include "engine/analysis.hpp"

namespace lumora::engine::analysis {

const std::shared_ptr<const std::string>& PathText::empty_text() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

FileHits::~FileHits() {}
FileHits::FileHits(FileHits&&) noexcept {}
FileHits& FileHits::operator=(FileHits&&) noexcept { return *this; }
void FileHits::add(const PathText&, std::uint64_t) {}
void FileHits::append_new(const PathText&, std::uint64_t) {}

void set_chunk_lengths_for_testing(ChunkLengths) {}
std::vector<IpResult> analyze_ips_entry(const ingest::IngestedRoot&, const std::atomic<bool>*, IpMode) {
  return {};
}
std::vector<IpResult> analyze_ips(const ingest::IngestedRoot&, const std::atomic<bool>*, IpMode) {
  return {};
}
IpTable analyze_dataset(const ingest::Dataset&, const std::atomic<bool>*, IpMode) { return {}; }
std::optional<DatasetCounts> count_dataset(const ingest::Dataset&, const std::atomic<bool>*, IpMode) {
  return {};
}
IpTable scan_chunk(const ChunkScan&, std::size_t) { return {}; }
IpTable fold_chunks(const ChunkScan&, IpTable accumulator, std::span<const std::size_t>) {
  return accumulator;
}
IpTable merge_ip_counts(IpTable into, IpTable) { return into; }
IpResult build_ip_result(const geoip::GeoReader*, const IpKey&, IpAggregate&&) { return {}; }
bool skip_geoip(const IpKey&) { return false; }
void sort_results(std::vector<IpResult>&) {}
void sort_and_cut_top_files(std::vector<FileCount>&) {}
std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace lumora::engine::analysis
