// STUB: replaced by the line-index module.
#include "engine/line_index.hpp"
namespace lumora::engine::ingest {
std::uint64_t LineIndex::size() const { return 0; }
std::uint64_t LineIndex::at(std::uint64_t) const { return 0; }
void build_line_index(Dataset&) {}
}  // namespace lumora::engine::ingest
