/*
 * Probes a loopback TCP port with plain blocking socket calls. connectLoopback opens a descriptor
 * and sets its time-outs before connecting, writeOnce and readOnceAndDiscard each make a single
 * call on it, and the caller closes it. pauseFor stands apart and needs no descriptor.
 */
#include "platform/LocalSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace platform {

int connectLoopback(uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs; a total of zero would mean no time limit at all.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  // Best effort: without them the probe still works, only less bounded.
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

void writeOnce(int fd, std::string_view bytes) {
  // MSG_NOSIGNAL: a peer that already closed must not raise SIGPIPE, which
  // would end the app.
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void readOnceAndDiscard(int fd, size_t limit) {
  std::vector<char> buffer(limit);
  (void)::read(fd, buffer.data(), buffer.size());
}

void pauseFor(std::chrono::microseconds duration) {
  timespec left{};
  left.tv_sec = static_cast<time_t>(duration.count() / 1000000);
  left.tv_nsec = static_cast<long>((duration.count() % 1000000) * 1000);
  // An interrupted nanosleep writes the unslept time back into left, so each retry waits only for
  // the remainder.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
