// The reference pass: every byte is looked at in order.
#include "analytics/ioc_examine.hpp"

namespace lumora::analytics::ioc::detail {
namespace {

// Examines the triggers at [from, to) of the pass's window; returns `to`, or the trigger it
// stopped at.
std::size_t scan_window(Pass& pass, std::size_t from, std::size_t to, IpMode mode) {
  const std::uint8_t* data = pass.data;
  std::size_t p = std::max(from, pass.resume);
  // One loop per mode, so the per-byte test only looks for that mode's triggers. An examination
  // returns the match's end (== resume), p + 1, or kStop, so p never falls below resume.
  if (mode == kModeV4) {
    while (p < to) p = data[p] == '.' ? pass.examine_v4(p) : p + 1;
  } else if (mode == kModeV6) {
    while (p < to) p = data[p] == ':' ? pass.examine_v6(p) : p + 1;
  } else {
    while (p < to) {
      const std::uint8_t c = data[p];
      if (c == '.') {
        p = pass.examine_v4(p);
      } else if (c == ':') {
        p = pass.examine_v6(p);
      } else {
        ++p;
      }
    }
  }
  return pass.stopped != Pass::kNone ? pass.stopped : to;
}

}  // namespace

void extract_ips_scalar(ByteSource& source, IpMode mode, const StreamShape& shape, std::size_t from,
                        std::size_t to, PassState& state, IpTable& table) {
  stream_extract(source, mode, shape, from, to, state, table, scan_window);
}

}  // namespace lumora::analytics::ioc::detail
