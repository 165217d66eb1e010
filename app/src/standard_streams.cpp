#include "standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumora::app {

std::optional<platform::Error> open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower ones are open by now, so this takes `fd` itself; not close-on-exec, since children
    // such as the default handler inherit the standard streams.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return platform::os_error(errno);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return std::nullopt;
}

}  // namespace lumora::app
