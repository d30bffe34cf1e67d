#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Sends one UDP datagram to an IPv4 address from a fresh, unbound socket that
// is closed right after. Fire and forget: when the socket cannot be made or
// nobody listens, the datagram is simply not delivered.
void sendDatagram(const std::string& ipv4Address, uint16_t port, std::string_view bytes);

}  // namespace platform
