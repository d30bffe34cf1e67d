#include "platform/Pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::optional<Pipe> makePipe() {
  int fds[2] = {-1, -1};
  // pipe2 rather than pipe + fcntl: another thread may spawn a child between
  // the two calls.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{FileHandle(fds[0]), FileHandle(fds[1])};
}

}  // namespace platform
