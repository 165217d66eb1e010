// Closed standard streams are opened on /dev/null at start-up, so the next file opened never takes
// their number. Each case runs in a child process started with some of them closed.
#include "standard_streams.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

namespace lumora::app {
namespace {

// In the child: closes `closed`, runs the mend, then checks every standard descriptor. The exit
// code names the first thing found wrong (0: none).
int child(const std::vector<int>& closed) {
  struct stat before[3]{};
  for (int fd = 0; fd <= 2; ++fd) ::fstat(fd, &before[fd]);
  for (int fd : closed) ::close(fd);

  if (open_closed_standard_streams()) return 10;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return 20 + fd;  // still closed
    bool was_closed = false;
    for (int c : closed) was_closed = was_closed || c == fd;
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ::readlink(link.c_str(), target, sizeof target - 1);
    if (was_closed && std::string(target) != "/dev/null") return 30 + fd;
    if (!was_closed && (now.st_dev != before[fd].st_dev || now.st_ino != before[fd].st_ino)) return 40 + fd;
  }
  // What opens next gets a number of its own.
  if (::open("/dev/null", O_RDONLY) < 3) return 50;
  return 0;
}

TEST(StandardStreams, ClosedOnesAreOpenedOnDevNullAndOpenOnesKept) {
  const std::vector<std::vector<int>> cases = {{1}, {0}, {2}, {0, 1, 2}, {0, 2}, {}};
  for (const auto& closed : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(child(closed));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    std::string names;
    for (int fd : closed) names += std::to_string(fd) + " ";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed: " << names;
  }
}

}  // namespace
}  // namespace lumora::app
