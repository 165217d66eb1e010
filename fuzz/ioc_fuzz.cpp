// libFuzzer target: the AVX2 pass must give the scalar pass's table for every input and mode
// (the AVX2 side is skipped on processors without AVX2; the scalar pass still runs, for memory
// errors). libFuzzer hands over an exact-size heap copy, so a read past either end is reported.
//
// Each kernel also reads the input through windows, with the state it carries from one to the
// next, as the sweep reads a file, and must give the whole-buffer scalar table. The first three
// bytes of the input (which stay part of it) choose the windows: the first the piece, from 1 byte
// up to the whole input in 256ths of its length (so short inputs are cut as finely as long ones),
// the next two the margins before and after it, 0 to 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "analytics/ioc.hpp"
#include "support/ip_extractors.hpp"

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
    }
  }
  return 0;
}
