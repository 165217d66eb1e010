// Developer tool: opens one file through the ingest with the line index asked for, and prints
// whether the index was loaded from its sidecar or built, the number of line starts, and one line
// per chunk with its length and lower-case hex BLAKE3.
//
//   lumora-index [--skip-lines N] [--no-header] [--storage ssd|hdd] [--] FILE
//
// Without --storage the storage kind is probed. Exit status 0, or 1 when the file cannot be opened
// or the output cannot be written, 2 for a usage error. --help prints the usage on stdout.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "engine/ingest.hpp"
#include "tool_io.hpp"

namespace {

constexpr const char* kUsage =
    "usage: lumora-index [--skip-lines N] [--no-header] [--storage ssd|hdd] [--] FILE\n";

int usage() { return lumora::tools::usage_error(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  namespace ingest = lumora::engine::ingest;
  ingest::IngestOptions options;
  options.no_index = false;
  options.forced_format = "lumora-index";  // every path goes on to be opened
  options.hardware_mode = ingest::kHardwareAuto;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") return lumora::tools::help("lumora-index", kUsage);
    if (arg == "--skip-lines" && i + 1 < argc) {
      char* end = nullptr;
      options.skip_lines = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0') return usage();
    } else if (arg == "--no-header") {
      options.has_header = false;
    } else if (arg == "--storage" && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind == "ssd") {
        options.hardware_mode = ingest::kHardwareSsd;
      } else if (kind == "hdd") {
        options.hardware_mode = ingest::kHardwareHdd;
      } else {
        return usage();
      }
    } else if (arg == "--") {
      // Only the file follows, so that a name starting with '-' can be given.
      if (file != nullptr || i + 2 != argc) return usage();
      file = argv[++i];
    } else if (file == nullptr && (arg.empty() || arg[0] != '-' || arg == "-")) {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (file == nullptr) return usage();

  ingest::OpenOutcome outcome = ingest::open_dataset(file, options);
  if (auto* error = std::get_if<lumora::platform::Error>(&outcome)) {
    std::fprintf(stderr, "lumora-index: %s: %s\n", file, error->text().c_str());
    return 1;
  }
  auto* dataset = std::get_if<ingest::Dataset>(&outcome);
  if (dataset == nullptr) {
    std::fprintf(stderr, "lumora-index: %s: skipped\n", file);
    return 1;
  }
  // A load maps the sidecar; a build always holds its offsets in memory.
  std::printf("%s\n", dataset->line_index.is_mapped() ? "loaded" : "built");
  std::printf("lines %llu\n", static_cast<unsigned long long>(dataset->line_index.size()));
  for (const ingest::ChunkInfo& chunk : dataset->chunks) {
    std::string hex;
    for (std::uint8_t b : chunk.hash) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    std::printf("%llu %s\n", static_cast<unsigned long long>(chunk.len), hex.c_str());
  }
  return lumora::tools::finish_output("lumora-index");
}
