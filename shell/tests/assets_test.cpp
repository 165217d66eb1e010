/*
 * Tests the asset layer: brotli decompression of stored assets, exact-path lookup in AssetTable,
 * and the content type picked by file extension. Round trips compress with the real brotli encoder
 * and expect the exact bytes back, including empty and NUL-holding input. Damaged streams
 * (truncated, extended, not brotli) must come back as errors, and a corrupted byte must not crash.
 */
#include "assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

using namespace lumora::shell;

namespace {

std::vector<std::uint8_t> compress(const std::string& in) {
  // Sized to the encoder's worst case plus slack. `size` goes in as the capacity and comes back as
  // the written length, which the resize keeps.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Fixed seeds make the bytes the same on every run, so a failure repeats.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace

TEST(Decompress, RoundTrips) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", "<!doctype html><title>t</title>"},
      {"zeros past one output chunk", std::string(1 << 20, '\0')},
      {"random past one output chunk", random_bytes(300000, 1)},
      {"NUL bytes inside", std::string("a\0b\0c", 5)},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    const auto packed = compress(data);
    auto got = decompress(packed);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), data);
  }
}

TEST(Decompress, DamagedStreamsAreErrors) {
  // A random half followed by a run of 'a', so the stream holds both literal and repeated data.
  const auto good = compress(random_bytes(5000, 2) + std::string(5000, 'a'));
  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto trailing = good;
  // One byte after a complete stream must fail, so the decoder has to check that all input was
  // used.
  trailing.push_back(0x42);
  auto flipped = good;
  flipped[good.size() / 3] ^= 0xff;
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"no bytes at all", {}},
      {"truncated", truncated},
      {"bytes after the end", trailing},
      {"not brotli", {0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(decompress(bytes).ok()) << name;
  // A flipped byte may still decode; it must never crash or read out of bounds.
  (void)decompress(flipped);
}

TEST(AssetTable, ExactMatchLookup) {
  static const std::uint8_t a[] = {1}, b[] = {2}, c[] = {3};
  // "/index.html" appears twice; the first entry wins, so the table holds 3 paths, not 4.
  const AssetTable table({{"/index.html", a, ""},
                          {"/_app/immutable/entry/start.CZm4ZNZH.js", b, "'sha256-x'"},
                          {"/index.html", c, ""},  // repeated path: the first entry stays
                          {"/favicon.png", c, ""}});
  EXPECT_EQ(table.size(), 3u);
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(table.find("/index.html")->brotli.data(), a);
  EXPECT_NE(table.find("/_app/immutable/entry/start.CZm4ZNZH.js"), nullptr);
  // Lookup is exact: no case folding, no slash cleanup, no query stripping, and "/" is not mapped
  // to the index here.
  for (const char* miss : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html",
                           "/index.html?x=1", "/_app/immutable/entry/start.czm4zNZH.js"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
  // Only the entry with a non-empty digest shows up in script_digests.
  EXPECT_EQ(table.script_digests(), std::vector<std::string>{"'sha256-x'"});
  EXPECT_EQ(AssetTable().find("/index.html"), nullptr);

  // Copies share the bytes and keep a working index.
  AssetTable copy = table;
  ASSERT_NE(copy.find("/favicon.png"), nullptr);
  EXPECT_EQ(copy.find("/favicon.png")->brotli.data(), c);
}

// The last extension decides, without regard to case ("JPG", "HTML"). A dot in a folder name does
// not count, and an unknown extension such as "gz" falls back to application/octet-stream.
TEST(ContentType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/_app/immutable/nodes/2.wrbDjkB7.js", "text/javascript"},
      {"/_app/env.js", "text/javascript"},
      {"/x.mjs", "text/javascript"},
      {"/_app/immutable/assets/0.DJLut_4w.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/_app/immutable/assets/lumora_logo.Bk9aX0Cp.png", "image/png"},
      {"/svelte.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/photo.JPG", "image/jpeg"},
      {"/INDEX.HTML", "text/html"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/", "application/octet-stream"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(content_type(path), want) << path;
}
