#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What a status request tells the menu.
struct StatusReply {
  bool live = false;
  int64_t phones = 0;
};

// Reads the body of a GET /status answer, or its absence (no connection).
// Whatever the body holds, the answer is defined: a member of an unexpected
// type, or a body that is not a JSON object, reads as false or 0, so a
// foreign program on the port can neither crash the app nor stop polling.
StatusReply readStatusReply(const std::optional<std::string>& body);
