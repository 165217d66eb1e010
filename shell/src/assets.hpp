// The embedded asset set: the front end's built files, each stored as one Brotli stream and keyed
// by its URL path (absolute from the site root, e.g. "/index.html").
//
// - `AssetTable` holds views of bytes that live for the whole process (the packer's generated
//   arrays); copying a table copies only the index, never the bytes.
// - `find` is an exact, byte-for-byte match of the path: no case folding, no trailing-slash or
//   "/index.html" guessing (the scheme handler maps "/" to the document itself).
// - `decompress` gives the file's bytes or an error text when the stream is damaged.
// - `content_type` names the MIME type from the path's extension; module scripts must be served as
//   "text/javascript" or the web view refuses to run them.
// Thread-safety: a built table is read-only; every member is safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/result.hpp"

namespace lumora::shell {

struct AssetEntry {
  std::string_view path;                 // URL path, the lookup key
  std::span<const std::uint8_t> brotli;  // the file as one Brotli stream
  std::string_view script_digest;        // scripts: "'sha256-<base64>'"; empty for other files
};

class AssetTable {
 public:
  AssetTable() = default;
  // Entries must have unique paths; a repeated path keeps its first entry.
  explicit AssetTable(std::vector<AssetEntry> entries);

  const AssetEntry* find(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<AssetEntry>& entries() const { return entries_; }

  // The digests of every script in the table, in table order.
  std::vector<std::string> script_digests() const;

 private:
  std::vector<AssetEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The decompressed bytes of one Brotli stream; "corrupt asset stream" style errors otherwise.
platform::Result<std::string> decompress(std::span<const std::uint8_t> brotli);

// MIME type by the path's extension (case-insensitive); "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

// The table made from the front end's build by `lumora_embed_assets` (defined by the generated
// library; linking that library provides it).
const AssetTable& embedded_assets();

}  // namespace lumora::shell
