/*
 * Turns the address text and port into a socket address and makes a single send attempt, whose
 * result is dropped.
 */
#include "platform/Datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

void sendDatagram(const std::string& ipv4Address, uint16_t port, std::string_view bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Host names are not looked up: they fail to parse and end here, before there is a socket to
  // close.
  if (inet_pton(AF_INET, ipv4Address.c_str(), &to.sin_addr) != 1) return;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t sent =
      sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
}

}  // namespace platform
