// lumora-scan [--storage ssd|hdd] [--mode v4|v6|both] [--limit N] [--] SOURCE...
// Runs the application's extraction over the sources in order and prints the timing line, then the
// JSON answer on one line; "truncated" is true there when more rows were found than the
// application shows, or when --limit (a count in decimal digits; 0 keeps every row) left rows out.
// --help prints the usage on stdout. On error: the error text on stderr, exit status 1 (also when
// the output cannot be written); an unknown option or one without its value: what is wrong and the
// usage, exit status 2.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "extraction.hpp"
#include "tool_io.hpp"

namespace {

constexpr const char* kUsage =
    "usage: lumora-scan [--storage ssd|hdd] [--mode v4|v6|both] [--limit N] [--] SOURCE...\n";

int usage_error(const std::string& why) { return lumora::tools::usage_error("lumora-scan", why, kUsage); }

}  // namespace

int main(int argc, char** argv) {
  std::string storage = "ssd";
  std::string mode = "both";
  std::size_t limit = lumora::app::kRowLimit;
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--storage" || arg == "--mode" || arg == "--limit") {
      if (i + 1 >= argc) return usage_error("missing value after " + arg);
      const char* value = argv[++i];
      if (arg == "--storage") {
        storage = value;
      } else if (arg == "--mode") {
        mode = value;
      } else {
        // Digits only: no sign, no blanks, nothing beyond 64 bits.
        const std::string_view text = value;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
        if (error != std::errc() || end != text.data() + text.size())
          return usage_error("not a number after --limit: " + std::string(value));
      }
    } else if (arg == "--help" || arg == "-h") {
      return lumora::tools::help("lumora-scan", kUsage);
    } else if (arg == "--") {
      for (++i; i < argc; ++i) sources.emplace_back(argv[i]);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage_error("unknown option " + arg);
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
  // The extraction marks only its own cut; rows that --limit left out are a cut too.
  if (result.value().results.size() < result.value().total_unique) result.value().truncated = true;
  const std::string json = lumora::app::extraction_result_to_json(std::move(result.value()));
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return lumora::tools::finish_output("lumora-scan");
}
