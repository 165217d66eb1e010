// Fuzz target over the parsers of outside input (JSON lines, delimited text, raw lines, the
// binary header readers), JSON records made deep from short inputs, and a cross-check of every
// supported substring scanner against the scalar one. Any crash, sanitizer report or disagreement
// is a finding.
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <semaphore>
#include <span>
#include <vector>

#include "analytics/lumscan.hpp"
#include "parsers/big_data/json.hpp"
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

// Depth faults are stack exhaustion. Deep records are read on a thread with a 128 KiB stack, a
// 64th of a main thread's 8 MiB, so a 64th of the levels reaches the same faults: the seed's 512
// levels, like 32,768 on the main thread, overflow any recursion that takes 256 bytes a level (the
// reader that recursed per member level took about 1 KiB). On the main thread each deep record
// cost tens of milliseconds, and a 20-second run read few inputs.
constexpr std::size_t kDeepStack = std::size_t{128} << 10;

// Reads records with json_parse on one thread of kDeepStack bytes, kept for the process: starting
// a thread for every record cost more than most records.
class DeepStackReader {
 public:
  DeepStackReader() {
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kDeepStack) != 0 ||
        pthread_create(&thread, &attr, &DeepStackReader::serve, this) != 0)
      std::abort();
    pthread_attr_destroy(&attr);
    pthread_detach(thread);
  }
  void parse(std::span<const std::uint8_t> record) {
    record_ = record;
    start_.release();
    done_.acquire();
  }

 private:
  static void* serve(void* self) {
    auto* reader = static_cast<DeepStackReader*>(self);
    for (;;) {
      reader->start_.acquire();
      (void)lumora::parsers::big_data::json::json_parse(reader->record_);
      reader->done_.release();
    }
  }
  std::span<const std::uint8_t> record_;
  std::binary_semaphore start_{0};
  std::binary_semaphore done_{0};
};

// Depth and length reach faults that short inputs cannot (a deeply nested member followed by
// another overflowed the JSON reader's stack), and the fuzzer writes short inputs. So an input
// 0xFE, COUNT, HEAD, 0, OPEN, 0, CLOSE, 0, TAIL is also read as the record
// HEAD + OPEN x n + CLOSE x n + TAIL, with n = COUNT x 16, on the small stack above:
// "{"a":", "[", "]", ",\"b\":1}" and a count of 32 make a member 512 levels deep followed by
// another.
void parse_amplified_json(std::span<const std::uint8_t> input) {
  if (input.size() < 2 || input[0] != 0xFE) return;
  const std::size_t n = std::size_t{input[1]} * 16;
  std::span<const std::uint8_t> pieces[4];
  auto rest = input.subspan(2);
  for (int i = 0; i < 3; ++i) {
    const auto nul = std::find(rest.begin(), rest.end(), std::uint8_t{0});
    pieces[i] = rest.first(static_cast<std::size_t>(nul - rest.begin()));
    rest = nul == rest.end() ? rest.last(0) : rest.subspan(pieces[i].size() + 1);
  }
  pieces[3] = rest;
  const auto& [head, open, close, tail] = pieces;
  if ((open.size() + close.size()) * n > (std::size_t{4} << 20)) return;  // at most 4 MiB a record
  std::vector<std::uint8_t> record(head.begin(), head.end());
  for (std::size_t i = 0; i < n; ++i) record.insert(record.end(), open.begin(), open.end());
  for (std::size_t i = 0; i < n; ++i) record.insert(record.end(), close.begin(), close.end());
  record.insert(record.end(), tail.begin(), tail.end());
  static DeepStackReader reader;
  reader.parse(record);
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
  parse_amplified_json(input);
  return 0;
}
