// The standard streams at start-up. A program started with descriptor 0, 1 or 2 closed (`lumora
// >&-`) would hand that number to the next file it opens, the display connection say, and the
// timing line meant for standard output would be written into it. So the closed ones are opened
// on /dev/null before anything else opens a file: a missing output stream then only drops what
// is written to it.
#pragma once

#include <optional>

#include "platform/result.hpp"

namespace lumora::app {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; open ones are left alone.
// The error of the open when /dev/null cannot be opened.
[[nodiscard]] std::optional<platform::Error> open_closed_standard_streams();

}  // namespace lumora::app
