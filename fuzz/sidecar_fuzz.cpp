// Sidecar loader over arbitrary bytes: the input is written as the sidecar of a small source and
// the index is loaded or built. Nothing may crash or read outside the sidecar, a loaded index must
// fit in its file and hold no more chunks than the source can have, and a built one must be the
// source's real line starts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ingest.hpp"
#include "engine/line_index.hpp"

namespace {

namespace fs = std::filesystem;
namespace ingest = lumora::engine::ingest;

// A small source with a header, CR LF and an unterminated last line; its length is what a
// sidecar must carry to be loaded; the fuzzer finds it through its comparison tracing.
const std::string kSource = "id,addr\r\n10.0.0.1\n10.0.0.2\n\n192.168.1.1\nfe80::1\nlast line no nl";

struct Paths {
  fs::path source;
  fs::path sidecar;
};

const Paths& paths() {
  static const Paths p = [] {
    const fs::path dir = fs::temp_directory_path() / ("lumora_sidecar_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Paths out{dir / "src.log", {}};
    static const fs::path cleanup = dir;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(cleanup, ec);
    });
    out.sidecar = ingest::sidecar_path(out.source);
    if (FILE* f = std::fopen(out.source.c_str(), "wb")) {
      std::fwrite(kSource.data(), 1, kSource.size(), f);
      std::fclose(f);
    }
    return out;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Paths& p = paths();
  if (FILE* f = std::fopen(p.sidecar.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  ingest::Dataset d;
  d.path = p.source;
  const int fd = ::open(p.source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  auto mapping = lumora::platform::Mapping::map_file(fd);
  ::close(fd);
  if (!mapping) std::abort();
  d.data = std::move(mapping).value();
  d.has_header = true;
  d.hardware_mode = ingest::kHardwareHdd;

  const auto origin = ingest::build_line_index(d, ingest::LineIndexLimits{16, 1});
  if (origin == ingest::IndexOrigin::loaded) {
    const auto& m = std::get<1>(d.line_index.form);
    if (m.base + 8 * m.line_count > m.file.size() || m.line_count > m.file.size()) std::abort();
    std::uint64_t sum = 0;
    for (std::uint64_t k = 0; k < d.line_index.size(); ++k) sum += d.line_index.at(k);
    if (size < 16) std::abort();  // too short to be accepted
    // No more chunk records than the source can have, whatever the sidecar claims.
    if (d.chunks.size() > ingest::max_chunk_count(kSource.size(), 16)) std::abort();
    (void)sum;
  } else {
    // Built: ascending line starts inside the source, each after a '\n' or at the data start.
    const std::uint64_t start = ingest::data_start(d.data.bytes(), 0, true);
    for (std::uint64_t k = 0; k < d.line_index.size(); ++k) {
      const std::uint64_t o = d.line_index.at(k);
      if (o >= kSource.size() || (k > 0 && o <= d.line_index.at(k - 1))) std::abort();
      if (o != start && kSource[o - 1] != '\n') std::abort();
    }
  }
  return 0;
}
