// BLAKE3 digests: the published test vectors (input bytes i % 251), incremental feeding in every
// split, and a cross-check against the b3sum program on seeded random files.
#include "platform/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using lumora::platform::Blake3;

// Each byte becomes two lowercase hex digits, high nibble first, so the string compares directly
// with the kVectors digests and with b3sum's output; for example byte 0xaf gives "af" and a
// 32-byte digest gives 64 characters.
std::string hex(const Blake3::Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Builds the input that the published vectors are defined over: byte i is i % 251, so index 250
// holds 250, index 251 wraps to 0 and index 255 holds 4.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(i % 251);
  return v;
}

// One published case: the length of the pattern() input and its expected digest in lowercase hex.
struct Vector {
  std::size_t len;
  const char* digest;
};

// Published BLAKE3 test vectors, first 32 bytes of the unkeyed hash.
const Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995"},
    {5120, "9cadc15fed8b5d854562b26a9536d9707cadeda9b143978f319ab34230535833"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff"},
    {6144, "3e2e5b74e048f3add6d21faab3f83aa44d3b2278afb83b80b3c35164ebeca205"},
    {6145, "f1323a8631446cc50536a9f705ee5cb619424d46887f3c376c695b70e0f0507f"},
    {7168, "61da957ec2499a95d6b8023e2b0e604ec7f6b50e80a9678b89d2628e99ada77a"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817"},
    {8192, "aae792484c8efe4f19e2ca7d371d8c467ffb10748d8a5a1ae579948f718a2a63"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085"},
};

// Hashes each whole pattern in a single call of the free function, with no incremental hasher
// involved.
TEST(Blake3, PublishedVectorsOneShot) {
  for (const Vector& v : kVectors) {
    EXPECT_EQ(hex(lumora::platform::blake3(pattern(v.len))), v.digest) << "length " << v.len;
  }
}

// Piece sizes around the block, chunk and subtree boundaries, where buffering bugs hide.
TEST(Blake3, PublishedVectorsFedInPieces) {
  // Each size cuts the input into equal pieces, and the last piece takes what is left; for example
  // length 1025 in pieces of 1000 is fed as 1000 then 25 bytes.
  const std::size_t pieces[] = {1, 63, 64, 65, 1000, 1023, 1024, 1025, 4096, 7000};
  for (const Vector& v : kVectors) {
    const std::vector<std::uint8_t> in = pattern(v.len);
    for (std::size_t piece : pieces) {
      Blake3 h;
      // For the zero-length vector the loop body never runs, so finalize() must still produce the
      // empty-input digest from a hasher that was never updated.
      for (std::size_t at = 0; at < in.size(); at += piece)
        h.update(in.data() + at, std::min(piece, in.size() - at));
      EXPECT_EQ(hex(h.finalize()), v.digest) << "length " << v.len << " in pieces of " << piece;
    }
  }
}

// finalize() must not consume the state. After 1024 bytes it must give kVectors[3] (length 1024);
// after the other 7169 bytes it must give kVectors[18] (length 8193). Both indexes depend on the
// order of the table.
TEST(Blake3, FinalizeLeavesTheHasherUsable) {
  const std::vector<std::uint8_t> in = pattern(8193);
  Blake3 h;
  h.update(in.data(), 1024);
  EXPECT_EQ(hex(h.finalize()), kVectors[3].digest);
  h.update(in.data() + 1024, in.size() - 1024);
  EXPECT_EQ(hex(h.finalize()), kVectors[18].digest);
}

// b3sum on seeded random files: sizes up to a few MiB reach deep tree levels and odd tails.
TEST(Blake3, AgreesWithB3sumOnRandomFiles) {
  // std::system returns nonzero both when b3sum is absent and when it fails, and either case skips
  // the test.
  if (std::system("b3sum --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "b3sum not installed; cross-check skipped";
  // The directory name carries the process id, so runs that overlap do not write into each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumora_blake3_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A fixed seed gives the same sizes and bytes on every run, so a size that fails can be
  // reproduced.
  std::mt19937_64 rng(20261214);
  std::vector<std::size_t> sizes = {0, 1, 64, 1024 * 256, 1024 * 256 + 1, 1024 * 257, 3 * 1024 * 1024 + 17};
  // Twelve more sizes, each below 5 MiB, drawn from the same generator as the file contents.
  for (int i = 0; i < 12; ++i) sizes.push_back(rng() % (5u << 20));
  for (std::size_t n : sizes) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = std::uint8_t(rng());
    const std::filesystem::path file = dir / ("in_" + std::to_string(n));
    // The temporary stream is flushed and closed at the end of this statement, before b3sum reads
    // the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(n));
    std::string expected;
    // --no-names prints only the digest. If popen fails or prints nothing, expected stays empty
    // and the comparison below fails instead of skipping.
    if (FILE* p = ::popen(("b3sum --no-names '" + file.string() + "'").c_str(), "r")) {
      char buf[128] = {};
      // Keeps the first 64 characters, which is the 32-byte digest in hex, and drops the file name
      // and newline.
      if (std::fgets(buf, sizeof buf, p)) expected.assign(buf, 64);
      ::pclose(p);
    }
    EXPECT_EQ(hex(lumora::platform::blake3(data)), expected) << "size " << n;
  }
  // Runs only when the loop completes; the checks above are all EXPECTs, so a mismatch does not
  // stop the loop first.
  std::filesystem::remove_all(dir);
}

}  // namespace
