// A stand-in for the desktop's default handler: an `xdg-open` script first on PATH that records
// how it was started. Its folder lies beside the test program where it may (else in the temporary
// folder): the temporary folder may be mounted noexec, and the search would then go on to the real
// handler.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace lumora::testing {

// The calling process made to look like the program as a child would inherit it: SIGPIPE ignored
// (GTK, GLib's sockets and the program's start-up all ignore it), and, as a parent may leave them,
// SIGQUIT ignored and SIGUSR1 and SIGTERM blocked on the calling thread. Undone when it ends.
class SignalsAsInTheProgram {
 public:
  SignalsAsInTheProgram() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe_);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  }
  ~SignalsAsInTheProgram() {
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  SignalsAsInTheProgram(const SignalsAsInTheProgram&) = delete;
  SignalsAsInTheProgram& operator=(const SignalsAsInTheProgram&) = delete;

 private:
  struct sigaction old_pipe_ {};
  struct sigaction old_quit_ {};
  sigset_t old_mask_{};
};

// One start of the stand-in.
struct HandlerStart {
  std::vector<std::string> args;  // its arguments, the program name left out
  std::string ignored;            // SigIgn and SigBlk of /proc/<pid>/status: hexadecimal sets
  std::string blocked;            // ("0000000000000000" for none)
};

class HandlerStandIn {
 public:
  HandlerStandIn() {
    for (const std::filesystem::path& parent : {std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                                std::filesystem::temp_directory_path()}) {
      std::string pattern = (parent / "handler-stand-in-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) {
        dir_ = pattern;
        break;
      }
    }
    if (dir_.empty()) std::abort();
    std::filesystem::create_directory(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "xdg-open") << kScript;
    std::filesystem::permissions(dir_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  ~HandlerStandIn() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("LUMORA_OPEN_LOG");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  HandlerStandIn(const HandlerStandIn&) = delete;
  HandlerStandIn& operator=(const HandlerStandIn&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Handlers started from now on record under `name`.
  void record_as(const std::string& name) const { ::setenv("LUMORA_OPEN_LOG", (dir_ / name).c_str(), 1); }

  // The start recorded under `name`, waiting up to `wait` for it; nullopt when none came.
  std::optional<HandlerStart> start(const std::string& name,
                                    std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    const std::filesystem::path log = dir_ / name;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(log)) return std::nullopt;
    std::ifstream in(log, std::ios::binary);
    std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    HandlerStart s;
    std::size_t at = 0;
    const auto line = [&] {
      const auto end = raw.find('\n', at);
      std::string text = raw.substr(at, end - at);
      at = end + 1;
      return text;
    };
    s.ignored = line();
    s.blocked = line();
    const std::string count = line();
    while (at < raw.size()) {
      const auto end = raw.find('\0', at);
      s.args.push_back(raw.substr(at, end - at));
      at = end + 1;
    }
    if (count != std::to_string(s.args.size())) s.args.push_back("(count was " + count + ")");
    return s;
  }

 private:
  // Writes its ignored and blocked signal sets, a line each, then the argument count and each
  // argument followed by a NUL byte; renamed into place whole.
  static constexpr const char* kScript = R"(#!/bin/sh
{
  while IFS= read -r line; do case $line in SigIgn:*) ign=${line#*:};; SigBlk:*) blk=${line#*:};; esac; done < /proc/$$/status
  printf '%s\n%s\n' $ign $blk
  printf '%s\n' "$#"; for a in "$@"; do printf '%s\0' "$a"; done
} > "$LUMORA_OPEN_LOG.part"
mv "$LUMORA_OPEN_LOG.part" "$LUMORA_OPEN_LOG"
)";

  std::filesystem::path dir_;
  std::string old_path_;
};

}  // namespace lumora::testing
