// Hands a text (an address or a path) to the desktop's default handler: `xdg-open` started with
// posix_spawnp and the text as its one argument, so no shell ever reads it. The handler starts with
// every signal at its default and none blocked, whatever this process ignores or blocks. Does not
// wait for the handler; each child is reaped by a small detached waiter, so none is left a zombie.
// Every program the application starts is started here. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace lumora::shell {

// Errors: the system error of a failed start ("... (os error N)"), or "file name contained an
// unexpected NUL byte" for a text holding a NUL (nothing is started).
platform::Result<std::monostate> open_with_default_handler(const std::string& target);

// The folder holding `path` (the path itself when it names a folder), for "reveal in folder".
std::string containing_folder(const std::string& path);

}  // namespace lumora::shell
