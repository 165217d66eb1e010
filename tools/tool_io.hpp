// What the developer tools share at their edges: the answer to --help, the usage-error forms and
// the final check that everything printed reached standard output.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/result.hpp"

namespace lumora::tools {

// "<tool>: <why>" and the usage text on standard error; the exit status of a usage error, 2.
inline int usage_error(const char* tool, const std::string& why, const char* usage) {
  std::fprintf(stderr, "%s: %s\n%s", tool, why.c_str(), usage);
  return 2;
}

// A usage error that names no reason: the usage text alone on standard error; exit status 2.
inline int usage_error(const char* usage) {
  std::fputs(usage, stderr);
  return 2;
}

// Flushes standard output. When that or any earlier write to it failed (a full disk, a closed
// pipe), says "<tool>: cannot write the output: <system error>" on standard error and gives exit
// status 1; else 0.
inline int finish_output(const char* tool) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  // A write that failed before the flush left its error in the stream, not in errno.
  const int code = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "%s: cannot write the output: %s\n", tool, platform::os_error(code).text().c_str());
  return 1;
}

// The answer to --help: the usage text on standard output; exit status 0, or 1 as finish_output
// gives it when the text cannot be written.
inline int help(const char* tool, const char* usage) {
  std::fputs(usage, stdout);
  return finish_output(tool);
}

}  // namespace lumora::tools
