// STUB: replaced by the ingest module.
#include "engine/ingest.hpp"
namespace lumora::engine::ingest {
BytesLease Dataset::bytes() const { return BytesLease(data.data(), data.size()); }
platform::Result<IngestedRoot> ingest_root(const std::filesystem::path&, const IngestOptions&) { return platform::Error("stub"); }
OpenOutcome open_dataset(const std::filesystem::path&, const IngestOptions&) { return Skipped{}; }
platform::Result<Dataset> map_dataset(const std::filesystem::path&, HardwareMode) { return platform::Error("stub"); }
bool is_hdd(const std::filesystem::path&) { return false; }
}  // namespace lumora::engine::ingest
