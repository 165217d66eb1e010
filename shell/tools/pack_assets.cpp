// lumora-pack-assets <build dir> <output.cpp> [<snapshot dir>]
// Walks a front-end build directory and writes a C++ source holding the asset table: every
// regular file Brotli-compressed at quality 11, keyed by its URL path ("/" + path relative to the
// directory), and for each script its SHA-256 digest as "'sha256-<base64>'". Files are written in
// path order so the output does not depend on the directory listing order. Exit code 1 on any
// failure, with the reason on stderr; a partial output file is never left behind.
// With a snapshot dir, the exact bytes that were packed are also written there (the directory is
// emptied first): the build directory may be rewritten later by another build, and tests compare
// the table with what was really packed.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string url_path;
  std::string compressed;
  std::string digest;  // empty unless a script
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool brotli_compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string script_digest(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, md, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

bool is_script(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".js" || ext == ".mjs";
}

// A C++ string literal for a text key (paths and digests are printable, but escape to be safe).
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: lumora-pack-assets <build dir> <output.cpp> [<snapshot dir>]\n");
    return 1;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const fs::path snapshot = argc == 4 ? fs::path(argv[3]) : fs::path();
  std::error_code ec;
  if (!snapshot.empty()) {
    fs::remove_all(snapshot, ec);
    fs::create_directories(snapshot, ec);
    if (ec) {
      std::fprintf(stderr, "lumora-pack-assets: cannot make %s: %s\n", snapshot.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "lumora-pack-assets: %s is not a directory\n", root.c_str());
    return 1;
  }

  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "lumora-pack-assets: cannot walk %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }

  std::vector<Packed> packed;
  for (const auto& file : files) {
    Packed p;
    p.url_path = "/" + fs::relative(file, root).generic_string();
    std::string bytes;
    if (!read_file(file, bytes)) {
      std::fprintf(stderr, "lumora-pack-assets: cannot read %s\n", file.c_str());
      return 1;
    }
    if (!brotli_compress(bytes, p.compressed)) {
      std::fprintf(stderr, "lumora-pack-assets: cannot compress %s\n", file.c_str());
      return 1;
    }
    if (is_script(file)) p.digest = script_digest(bytes);
    if (!snapshot.empty()) {
      const fs::path copy = snapshot / fs::relative(file, root);
      fs::create_directories(copy.parent_path(), ec);
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (ec || !out.flush()) {
        std::fprintf(stderr, "lumora-pack-assets: cannot write %s\n", copy.c_str());
        return 1;
      }
    }
    packed.push_back(std::move(p));
  }
  std::sort(packed.begin(), packed.end(),
            [](const Packed& a, const Packed& b) { return a.url_path < b.url_path; });

  std::ostringstream src;
  src << "// Generated by lumora-pack-assets from the front-end build; do not edit.\n"
      << "#include <cstdint>\n#include \"assets.hpp\"\n\nnamespace {\n";
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const std::string& c = packed[i].compressed;
    src << "alignas(8) const std::uint8_t asset_" << i << "[" << std::max<std::size_t>(c.size(), 1)
        << "] = {";
    for (std::size_t j = 0; j < c.size(); ++j) {
      if (j % 24 == 0) src << "\n";
      src << static_cast<unsigned>(static_cast<unsigned char>(c[j])) << ",";
    }
    src << "};\n";
  }
  src << "}  // namespace\n\nnamespace lumora::shell {\n\nconst AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table(std::vector<AssetEntry>{\n";
  for (std::size_t i = 0; i < packed.size(); ++i) {
    src << "      {" << literal(packed[i].url_path) << ", {asset_" << i << ", " << packed[i].compressed.size()
        << "}, " << literal(packed[i].digest) << "},\n";
  }
  src << "  });\n  return table;\n}\n\n}  // namespace lumora::shell\n";

  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out.flush()) {
      std::fprintf(stderr, "lumora-pack-assets: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, output, ec);
  if (ec) {
    std::fprintf(stderr, "lumora-pack-assets: cannot write %s: %s\n", output.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
