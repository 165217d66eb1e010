// libFuzzer target: the AVX2 pass must give the scalar pass's table for every input and mode
// (the AVX2 side is skipped on processors without AVX2; the scalar pass still runs, for memory
// errors). libFuzzer hands over an exact-size heap copy, so a read past either end is reported.
//
// Each kernel also reads the input through windows, with the state it carries from one to the
// next, as the sweep reads a file, and must give the whole-buffer scalar table. The first three
// bytes of the input (which stay part of it) choose the windows: the first the piece, from 1 byte
// up to the whole input in 256ths of its length (so short inputs are cut as finely as long ones),
// the next two the margins before and after it, 0 to 255 bytes.
//
// And the sweep's chunks: the fourth byte gives a chunk length of 1 to 256 bytes; cut into such
// chunks, the input gives the whole-buffer table. With the chunks the fifth byte's bits name (bit
// c % 8 for chunk c) left unscanned, as a cancelled sweep leaves them, what the others count is a
// part of that table: never an address or a hit the whole pass does not find.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analytics/ioc.hpp"
#include "engine/analysis.hpp"
#include "support/ip_extractors.hpp"

namespace analysis = lumora::engine::analysis;
namespace ioc = lumora::analytics::ioc;

namespace {

// Hands out each window as a copy of just its bytes in a block of exactly that size, as the sweep
// reads a window into a buffer of its own: a kernel that reads outside the window it was given, or
// keeps reading one after asking for the next, reads outside a live allocation. The whole input
// is the fuzzer's own buffer.
class CopiedWindows final : public ioc::ByteSource {
 public:
  CopiedWindows(const std::uint8_t* data, std::size_t size, std::size_t window_limit)
      : data_(data), size_(size), limit_(window_limit) {}
  std::size_t size() const override { return size_; }
  const std::uint8_t* window(std::size_t offset, std::size_t n) override {
    if (offset > size_ || n > size_ - offset || n > limit_) std::abort();
    window_.reset(new std::uint8_t[n]);
    std::memcpy(window_.get(), data_ + offset, n);
    return window_.get();
  }
  const std::uint8_t* whole() override { return data_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t limit_;
  std::unique_ptr<std::uint8_t[]> window_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto kernels = lumora::testing::ip_extractors();
  const ioc::IpExtractor& scalar = *kernels.front();
  const auto byte = [&](std::size_t i) -> std::size_t { return i < size ? data[i] : 0; };
  const ioc::StreamShape shape{1 + byte(0) * size / 256, byte(1), byte(2)};
  const std::size_t chunk = 1 + byte(3);
  std::vector<std::size_t> starts;
  for (std::size_t s = 0; s < size; s += chunk) starts.push_back(s);
  for (ioc::IpMode mode : {ioc::kModeV4, ioc::kModeV6, ioc::kModeBoth}) {
    const ioc::IpTable want = scalar.extract(data, size, mode);
    for (const auto& [key, counts] : want) {
      if (counts.hits == 0 || counts.noise_hits > counts.hits) std::abort();
    }
    for (const ioc::IpExtractor* kernel : kernels) {
      if (kernel != &scalar && !(kernel->extract(data, size, mode) == want)) {
        std::fprintf(stderr, "scalar and %s tables differ in mode %d\n", kernel->name(), int(mode));
        std::abort();
      }
      CopiedWindows windows(data, size, shape.window_bytes());
      ioc::IpTable got;
      kernel->extract_into(got, windows, mode, shape);
      if (!(got == want)) {
        std::fprintf(stderr,
                     "%s through windows of %zu/%zu/%zu differs from the whole-buffer table in mode %d\n",
                     kernel->name(), shape.piece, shape.look_back, shape.look_ahead, int(mode));
        std::abort();
      }
      const analysis::ChunkScan scan{data, size, chunk, kernel, nullptr, mode};
      if (!(analysis::fold_chunks(scan, starts) == want)) {
        std::fprintf(stderr, "%s in chunks of %zu differs from the whole-buffer table in mode %d\n",
                     kernel->name(), chunk, int(mode));
        std::abort();
      }
      std::vector<analysis::ChunkEdge> edges(starts.size());
      ioc::IpTable part;
      for (std::size_t c = 0; c < starts.size(); ++c) {
        if ((byte(4) >> (c % 8)) & 1) continue;
        for (const auto& [key, counts] : analysis::scan_chunk(scan, starts[c], edges[c])) part[key] += counts;
      }
      analysis::settle_edges(scan, starts, edges, part);
      for (const auto& [key, counts] : part) {
        const auto whole = want.find(key);
        if (whole == want.end() || counts.hits > whole->second.hits ||
            counts.noise_hits > whole->second.noise_hits) {
          std::fprintf(stderr,
                       "%s in chunks of %zu, some unscanned, counts %s beyond the whole pass in mode %d\n",
                       kernel->name(), chunk, ioc::ip_key_text(key).c_str(), int(mode));
          std::abort();
        }
      }
    }
  }
  return 0;
}
