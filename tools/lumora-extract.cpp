// Developer tool: runs the IP extractor once over a whole file and prints its table.
//
// usage: lumora-extract [--impl scalar|avx2] [--mode v4|v6|both] [--] FILE
//
// The file is mapped whole and handed to ONE extract call (no chunking), so the output is exactly
// the extractor's table for those bytes: one line per address, "TEXT HITS NOISE_HITS", sorted by
// TEXT in byte order. Without --impl the implementation is the one the engine would pick
// (LUMORA_FORCE_KERNEL applies). Exit status: 0 on success, 1 when the file cannot be read, 2 on a
// usage error or an implementation this processor cannot run; 1 too when the output cannot be
// written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analytics/ioc.hpp"
#include "platform/cpu.hpp"
#include "platform/mapping.hpp"
#include "platform/result.hpp"
#include "tool_io.hpp"

namespace {

namespace ioc = lumora::analytics::ioc;
namespace platform = lumora::platform;

constexpr const char* kUsage = "usage: lumora-extract [--impl scalar|avx2] [--mode v4|v6|both] [--] FILE\n";

int usage_error(const std::string& why) { return lumora::tools::usage_error("lumora-extract", why, kUsage); }

struct Line {
  std::string text;
  ioc::IpCounts counts;
};

}  // namespace

int main(int argc, char** argv) {
  std::string impl_name;
  std::string mode_name = "both";
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return lumora::tools::help("lumora-extract", kUsage);
    if (arg == "--impl" || arg == "--mode") {
      if (i + 1 >= argc) return usage_error("missing value after " + arg);
      (arg == "--impl" ? impl_name : mode_name) = argv[++i];
    } else if (arg == "--") {
      // Only names follow, so that a file whose name starts with '-' can be given.
      for (++i; i < argc; ++i) {
        if (!path.empty()) return usage_error("more than one file given");
        path = argv[i];
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage_error("unknown option " + arg);
    } else if (path.empty()) {
      path = arg;
    } else {
      return usage_error("more than one file given");
    }
  }
  if (path.empty()) return usage_error("no file given");

  ioc::IpMode mode;
  if (mode_name == "v4") {
    mode = ioc::kModeV4;
  } else if (mode_name == "v6") {
    mode = ioc::kModeV6;
  } else if (mode_name == "both") {
    mode = ioc::kModeBoth;
  } else {
    return usage_error("unknown mode " + mode_name + " (expected v4, v6 or both)");
  }

  std::shared_ptr<const ioc::IpExtractor> extractor;
  if (impl_name.empty()) {
    extractor = ioc::select_ip_extractor();
  } else if (impl_name == "scalar") {
    extractor = std::make_shared<ioc::ScalarIpExtractor>();
  } else if (impl_name == "avx2") {
    if (!platform::cpu_features_detected().avx2) {
      std::fprintf(stderr,
                   "lumora-extract: this processor (or its operating system) does not support AVX2; "
                   "use --impl scalar\n");
      return 2;
    }
    extractor = std::make_shared<ioc::Avx2IpExtractor>();
  } else {
    return usage_error("unknown implementation " + impl_name + " (expected scalar or avx2)");
  }

  // Non-blocking, so that a FIFO given by mistake cannot hang the open; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "lumora-extract: %s: %s\n", path.c_str(), platform::os_error(errno).text().c_str());
    return 1;
  }
  auto mapped = platform::Mapping::map_file(fd);
  ::close(fd);
  if (!mapped) {
    std::fprintf(stderr, "lumora-extract: %s: %s\n", path.c_str(), mapped.error().text().c_str());
    return 1;
  }
  const platform::Mapping& mapping = mapped.value();

  const ioc::IpTable table = extractor->extract(mapping.data(), mapping.size(), mode);

  std::vector<Line> lines;
  lines.reserve(table.size());
  for (const auto& [key, counts] : table) lines.push_back({ioc::ip_key_text(key), counts});
  // std::string compares as unsigned bytes: byte order.
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.text < b.text; });
  for (const Line& line : lines) {
    std::printf("%s %llu %llu\n", line.text.c_str(), static_cast<unsigned long long>(line.counts.hits),
                static_cast<unsigned long long>(line.counts.noise_hits));
  }
  return lumora::tools::finish_output("lumora-extract");
}
