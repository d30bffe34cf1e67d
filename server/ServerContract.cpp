/*
 * Parses the port strictly, with kServerPort as the answer to bad text.
 */
#include "server/ServerContract.h"

uint16_t portFromText(const std::optional<std::string>& text) {
  // Five digits reach at most 99999, so `value` cannot overflow.
  if (!text || text->empty() || text->size() > 5) return kServerPort;
  unsigned value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return kServerPort;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : kServerPort;
}
