// Every BLAKE3 vector kernel the processor offers against the portable one: the batch function on
// seeded random inputs (input counts from 0 to past twice the width, counters that carry into the
// high word, every flag placement), and whole digests through the hasher.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/blake3.hpp"
#include "platform/cpu.hpp"

namespace {

namespace b3 = lumora::platform::blake3_detail;
using lumora::platform::Blake3;

std::vector<const b3::Kernel*> vector_kernels() {
  std::vector<const b3::Kernel*> ks;
  const auto& f = lumora::platform::cpu_features_detected();
  if (f.avx2) ks.push_back(&b3::avx2_kernel());
  if (f.avx512f && f.avx2) ks.push_back(&b3::avx512_kernel());
  return ks;
}

TEST(Blake3Kernel, SelectionFollowsTheAllowedFeatures) {
  const auto& f = lumora::platform::cpu_features();
  const std::string expected = (f.avx512f && f.avx2) ? "avx512" : f.avx2 ? "avx2" : "portable";
  EXPECT_EQ(b3::selected_kernel().name, expected);
}

TEST(Blake3Kernel, HashManyMatchesPortable) {
  const auto kernels = vector_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this processor";
  std::mt19937_64 rng(7);
  for (const b3::Kernel* k : kernels) {
    for (std::size_t blocks : {1, 2, 16}) {
      for (std::size_t n = 0; n <= 2 * k->degree + 1; ++n) {
        for (std::uint64_t counter :
             {std::uint64_t(0), std::uint64_t(0xFFFFFFFDu), std::uint64_t(0x123456789ABull)}) {
          for (bool inc : {true, false}) {
            // Inputs at odd addresses, each in its own buffer.
            std::vector<std::vector<std::uint8_t>> bufs(n, std::vector<std::uint8_t>(blocks * 64 + 1));
            std::vector<const std::uint8_t*> ptrs;
            for (auto& b : bufs) {
              for (auto& x : b) x = std::uint8_t(rng());
              ptrs.push_back(b.data() + 1);
            }
            std::uint32_t key[8];
            for (auto& w : key) w = std::uint32_t(rng());
            const std::uint8_t flags = std::uint8_t(rng() & 0x1F);
            std::vector<std::uint8_t> want(32 * n + 1, 0xAA), got(32 * n + 1, 0xAA);
            b3::portable_kernel().hash_many(ptrs.data(), n, blocks, key, counter, inc, flags, 1, 2,
                                            want.data());
            k->hash_many(ptrs.data(), n, blocks, key, counter, inc, flags, 1, 2, got.data());
            ASSERT_EQ(got, want) << k->name << " inputs " << n << " blocks " << blocks << " counter "
                                 << counter << " increment " << inc;
          }
        }
      }
    }
  }
}

TEST(Blake3Kernel, DigestsMatchPortable) {
  const auto kernels = vector_kernels();
  if (kernels.empty()) GTEST_SKIP() << "no vector kernel on this processor";
  std::mt19937_64 rng(11);
  std::vector<std::uint8_t> data(4u << 20);
  for (auto& b : data) b = std::uint8_t(rng());
  std::vector<std::size_t> sizes = {0, 1, 1024, 1025, 16 * 1024, 16 * 1024 + 1, 256 * 1024 + 1, data.size()};
  for (int i = 0; i < 20; ++i) sizes.push_back(rng() % data.size());
  for (const b3::Kernel* k : kernels) {
    for (std::size_t n : sizes) {
      Blake3 ref(b3::portable_kernel()), vec(*k);
      ref.update(data.data(), n);
      // Fed unevenly, so that whole-chunk runs start at odd positions of the stream.
      std::size_t at = 0;
      while (at < n) {
        const std::size_t piece = std::min<std::size_t>(n - at, 1 + rng() % (600 * 1024));
        vec.update(data.data() + at, piece);
        at += piece;
      }
      EXPECT_EQ(vec.finalize(), ref.finalize()) << k->name << " size " << n;
    }
  }
}

}  // namespace
