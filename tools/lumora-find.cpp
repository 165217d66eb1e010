// lumora-find [--ignore-case] [--impl scalar|avx|avx2|avx512] [--] NEEDLE FILE
// Maps FILE read-only and prints the number of occurrences of NEEDLE (overlapping ones counted),
// then the first 20 start positions, one per line. Without --impl the scanner is the one the
// engine selects for this processor. An implementation the processor lacks is refused (exit 2);
// a file that cannot be opened or mapped prints the system error text on stderr (exit 1), as does
// output that cannot be written. --help prints the usage on stdout (exit 0); a usage error prints
// it on stderr (exit 2).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "analytics/lumscan.hpp"
#include "platform/cpu.hpp"
#include "platform/mapping.hpp"
#include "platform/result.hpp"
#include "tool_io.hpp"

namespace {

namespace lumscan = lumora::analytics::lumscan;

constexpr const char* kUsage =
    "usage: lumora-find [--ignore-case] [--impl scalar|avx|avx2|avx512] [--] NEEDLE FILE\n";

int usage() { return lumora::tools::usage_error(kUsage); }

// The named implementation, or null with `error` set when it is unknown or the processor lacks it.
std::shared_ptr<const lumscan::SubstringScanner> pick(std::string_view impl, std::string& error) {
  const auto& cpu = lumora::platform::cpu_features_detected();
  bool supported = true;
  std::shared_ptr<const lumscan::SubstringScanner> scanner;
  if (impl == "scalar") {
    scanner = std::make_shared<lumscan::ScalarScanner>();
  } else if (impl == "avx") {
    supported = cpu.avx;
    scanner = std::make_shared<lumscan::AvxScanner>();
  } else if (impl == "avx2") {
    supported = cpu.avx2;
    scanner = std::make_shared<lumscan::Avx2Scanner>();
  } else if (impl == "avx512") {
    supported = cpu.avx512f;
    scanner = std::make_shared<lumscan::Avx512Scanner>();
  } else {
    error = "unknown implementation '" + std::string(impl) + "' (scalar, avx, avx2 or avx512)";
    return nullptr;
  }
  if (!supported) {
    error = "this processor (or its operating system) does not support the " + std::string(impl) +
            " implementation";
    return nullptr;
  }
  return scanner;
}

}  // namespace

int main(int argc, char** argv) {
  bool ignore_case = false;
  std::string impl;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--ignore-case" || arg == "-i") {
      ignore_case = true;
    } else if (arg == "--impl" && i + 1 < argc) {
      impl = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      return lumora::tools::help("lumora-find", kUsage);
    } else if (arg == "--") {
      // Only the needle and the file follow, so that either may start with '-'.
      for (++i; i < argc; ++i) {
        if (count == 2) return usage();
        positional[count++] = argv[i];
      }
    } else if (count < 2) {
      positional[count++] = argv[i];
    } else {
      return usage();
    }
  }
  if (count != 2) return usage();

  std::shared_ptr<const lumscan::SubstringScanner> scanner;
  if (impl.empty()) {
    scanner = lumscan::select_scanner();
  } else {
    std::string error;
    scanner = pick(impl, error);
    if (!scanner) {
      std::fprintf(stderr, "lumora-find: %s\n", error.c_str());
      return 2;
    }
  }

  // Non-blocking, so that a FIFO given by mistake cannot hang the open; it is refused below.
  const int fd = open(positional[1].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "%s\n", lumora::platform::os_error(errno).text().c_str());
    return 1;
  }
  auto mapping = lumora::platform::Mapping::map_file(fd);
  close(fd);
  if (!mapping) {
    std::fprintf(stderr, "%s\n", mapping.error().text().c_str());
    return 1;
  }

  const std::string& needle = positional[0];
  const auto matches = scanner->find_all(
      mapping.value().bytes(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(needle.data()), needle.size()),
      ignore_case);
  std::printf("%zu\n", matches.size());
  for (std::size_t i = 0; i < matches.size() && i < 20; ++i) {
    std::printf("%llu\n", static_cast<unsigned long long>(matches[i]));
  }
  return lumora::tools::finish_output("lumora-find");
}
