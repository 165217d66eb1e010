// The packed table against the directory it was made from: every file comes back byte for byte
// under its URL path, nothing else is in the table, and every script carries its digest.
// Built twice: against the small fixture directory itself, and (GUI build) against the copy of
// the page's build that the packer kept of what it packed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets.hpp"

namespace fs = std::filesystem;
using lumora::shell::embedded_assets;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      std::string key = "/";
      key += fs::relative(e.path(), root).generic_string();
      out.insert(std::move(key));
    }
  return out;
}

}  // namespace

TEST(PackedAssets, EveryFileComesBackExactly) {
  const fs::path root = LUMORA_ASSET_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  const auto files = files_under(root);
  ASSERT_FALSE(files.empty());
  const auto& table = embedded_assets();
  EXPECT_EQ(table.size(), files.size());
  for (const auto& key : files) {
    SCOPED_TRACE(key);
    const auto* entry = table.find(key);
    ASSERT_NE(entry, nullptr);
    auto bytes = lumora::shell::decompress(entry->brotli);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_EQ(bytes.value(), read_file(root / key.substr(1)));
    const bool script = key.ends_with(".js") || key.ends_with(".mjs");
    if (script) {
      // "'sha256-" + 44 Base64 characters of a 32-byte digest + "'"
      ASSERT_EQ(entry->script_digest.size(), 8u + 44u + 1u);
      EXPECT_TRUE(entry->script_digest.starts_with("'sha256-"));
      EXPECT_TRUE(entry->script_digest.ends_with("='"));
    } else {
      EXPECT_TRUE(entry->script_digest.empty());
    }
  }
}

#ifdef LUMORA_ASSET_FIXTURE
TEST(PackedAssets, KnownScriptDigest) {
  const auto* entry = embedded_assets().find("/_app/immutable/entry/start.Ab1.js");
  ASSERT_NE(entry, nullptr);
  // openssl dgst -sha256 -binary start.Ab1.js | base64
  EXPECT_EQ(entry->script_digest, "'sha256-Nd3HZIq65d3gsPCoMyiaJTiLcQFAAzf+R7H0weOLEps='");
}
#endif
