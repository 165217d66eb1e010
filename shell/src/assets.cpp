/*
 * Implements the asset table and its helpers. The constructor builds a hash index from each path
 * to its entry's position, and `find` and `script_digests` only read that index and the entry
 * list. `decompress` turns one stored Brotli stream into the file's bytes. `content_type` maps a
 * path's extension to a MIME type.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace lumora::shell {

AssetTable::AssetTable(std::vector<AssetEntry> entries) {
  entries_.reserve(entries.size());
  for (auto& e : entries) {
    // `emplace` fails when the path is already indexed, so a repeated path is neither indexed nor
    // appended. The recorded position is the entry's index before `push_back`.
    if (index_.emplace(e.path, entries_.size()).second) entries_.push_back(e);
  }
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::vector<std::string> AssetTable::script_digests() const {
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (!e.script_digest.empty()) out.emplace_back(e.script_digest);
  return out;
}

platform::Result<std::string> decompress(std::span<const std::uint8_t> brotli) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return platform::Error("cannot create a Brotli decoder");
  std::string out;
  const std::uint8_t* next_in = brotli.data();
  std::size_t avail_in = brotli.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder fills one 64 KiB chunk per pass and asks for more while output remains. For
  // example, 100 KiB of output takes two passes of 65536 and 36864 bytes. A truncated stream ends
  // the loop with NEEDS_MORE_INPUT, which counts as an error.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[1 << 16];
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
  }
  // Input left unread after the stream's end also makes the stream count as corrupt.
  const bool trailing = avail_in != 0;
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || trailing) return platform::Error("corrupt asset stream");
  return out;
}

std::string_view content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"png", "image/png"},         {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"webp", "image/webp"},
      {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"xml", "application/xml"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The extension counts only when the last dot comes after the last slash. So "/a.b/file" has
  // none and gets "application/octet-stream", while "/x/APP.JS" gets "text/javascript".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace lumora::shell
