// lumora-scan [--storage ssd|hdd] [--mode v4|v6|both] [--limit N] SOURCE...
// Runs the application's extraction over the sources in order and prints the timing line, then the
// JSON answer on one line. On error: the error text on stderr, exit status 1.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "extraction.hpp"

namespace {

int usage() {
  std::fputs("usage: lumora-scan [--storage ssd|hdd] [--mode v4|v6|both] [--limit N] SOURCE...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string storage = "ssd";
  std::string mode = "both";
  std::size_t limit = lumora::app::kRowLimit;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--storage" && has_value) {
      storage = argv[++i];
    } else if (arg == "--mode" && has_value) {
      mode = argv[++i];
    } else if (arg == "--limit" && has_value) {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0') return usage();
      limit = static_cast<std::size_t>(n);
    } else if (arg == "--help" || arg == "-h") {
      return usage();
    } else if (arg == "--") {
      for (++i; i < argc; ++i) sources.emplace_back(argv[i]);
    } else {
      sources.emplace_back(arg);
    }
  }

  std::atomic<bool> cancel{false};
  auto result = lumora::app::run_extraction(std::move(sources), storage, mode, cancel, stdout, limit);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 1;
  }
  const std::string json = lumora::app::extraction_result_to_json(std::move(result.value()));
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
