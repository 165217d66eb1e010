// Fuzz target over the parsers of outside input (JSON lines, delimited text, raw lines, the
// binary header readers) and a cross-check of every supported substring scanner against the
// scalar one. Any crash, sanitizer report or disagreement is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "analytics/lumscan.hpp"
#include "parsers/record_parser.hpp"
#include "platform/cpu.hpp"

namespace {

void cross_check_scanners(std::span<const std::uint8_t> input) {
  using namespace lumora::analytics::lumscan;
  if (input.size() < 2) return;
  // First byte: case flag and needle length; the needle is taken from the front of the rest.
  const bool ci = (input[0] & 0x80) != 0;
  const std::size_t needle_len = 1 + (input[0] & 0x07);
  const auto rest = input.subspan(1);
  const auto needle = rest.first(std::min(needle_len, rest.size()));
  const auto haystack = rest.subspan(needle.size());
  const auto want = ScalarScanner().find_all(haystack, needle, ci);
  const auto& cpu = lumora::platform::cpu_features_detected();
  if (cpu.avx && AvxScanner().find_all(haystack, needle, ci) != want) std::abort();
  if (cpu.avx2 && Avx2Scanner().find_all(haystack, needle, ci) != want) std::abort();
  if (cpu.avx512f && Avx512Scanner().find_all(haystack, needle, ci) != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto parsers = lumora::parsers::parser_registry();
  const std::span<const std::uint8_t> input(data, size);
  for (const auto& parser : parsers) {
    (void)parser->detect(input);
    // Walk the input record by record the way a caller would, bounded for the binary formats.
    std::size_t pos = 0;
    for (int records = 0; pos < size && records < 64; ++records) {
      const auto range = parser->record_range(data, size, pos, size);
      if (range.start >= range.end || range.end > size) break;
      (void)parser->parse(input.subspan(range.start, range.end - range.start));
      if (range.end <= pos) break;
      pos = range.end + 1;
    }
    (void)parser->parse(input);
  }
  cross_check_scanners(input);
  return 0;
}
