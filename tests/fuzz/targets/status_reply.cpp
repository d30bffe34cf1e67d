// Whatever answers GET /status on the server's port: the server, or a
// foreign program that took the port.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Check.h"
#include "platform/Json.h"
#include "server/StatusReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto members = platform::parseJsonObject(body);
  StatusReply reply = readStatusReply(body);
  if (!members) {
    FUZZ_CHECK(!reply.live && reply.phones == 0);
    return 0;
  }
  for (const auto& [key, value] : *members) {
    if (value.integer) FUZZ_CHECK(value.type == platform::JsonValue::Type::Number);
    if (value.integer) FUZZ_CHECK(static_cast<double>(*value.integer) == value.number);
  }
  if (members->find("phones") == members->end()) FUZZ_CHECK(reply.phones == 0);
  if (members->find("live") == members->end()) FUZZ_CHECK(!reply.live);
  return 0;
}
