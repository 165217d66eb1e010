// The reference pass: every byte is looked at in order.
#include "analytics/ioc_examine.hpp"

namespace lumora::analytics::ioc::detail {

void extract_ips_scalar(const std::uint8_t* data, std::size_t length, IpMode mode, IpTable& table) {
  CounterCache counters(table, length);
  Pass pass{data, length, &counters};
  std::size_t p = 0;
  // One loop per mode, so the per-byte test only looks for that mode's triggers. An examination
  // returns the match's end (== resume) or p + 1, so p never falls below resume.
  if (mode == kModeV4) {
    while (p < length) p = data[p] == '.' ? pass.examine_v4(p) : p + 1;
  } else if (mode == kModeV6) {
    while (p < length) p = data[p] == ':' ? pass.examine_v6(p) : p + 1;
  } else {
    while (p < length) {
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
}

}  // namespace lumora::analytics::ioc::detail
