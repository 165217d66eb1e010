#include "opener.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/path_text.hpp"

extern char** environ;

namespace lumora::shell {
namespace {

// Waits for the child on a thread of its own, so the caller never blocks on it and the process
// table keeps no zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: wait here rather than leave a zombie; xdg-open hands off and exits.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// The child starts as from a fresh shell: every signal at its default, none blocked. This process
// ignores SIGPIPE (GTK and GLib set that), and a parent may have left others ignored or blocked.
// Every bit is set by hand: sigfillset leaves out the two signals glibc keeps for its threads, and
// posix_spawn leaves those ignored in the child unless they are named here.
void reset_signals_in_child(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t every;
  std::memset(&every, 0xff, sizeof every);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &every);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

platform::Result<std::monostate> open_with_default_handler(const std::string& target) {
  // The handler would be given the text up to its first NUL: another address or file.
  if (auto unnamed = platform::nul_in_path(target)) return *unnamed;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawnattr_t attr;
  int rc = posix_spawnattr_init(&attr);
  if (rc == 0) {
    reset_signals_in_child(attr);
    rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
  }
  if (rc != 0) {
    char buf[256];
    const char* msg = strerror_r(rc, buf, sizeof buf);
    return platform::Error(std::string(msg) + " (os error " + std::to_string(rc) + ")");
  }
  reap_in_background(pid);
  return std::monostate{};
}

std::string containing_folder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace lumora::shell
