/*
 * Parses a status body into a flag and a count. The reply starts at its defaults and a field is
 * overwritten only when its member is found, so a missing body, a failed parse and a missing
 * member all end as false or 0.
 */
#include "server/StatusReply.h"

#include <cmath>
#include <limits>

#include "platform/Json.h"

namespace {

using platform::JsonValue;

bool truthOf(const JsonValue& v) {
  if (v.type == JsonValue::Type::Bool) return v.boolean;
  if (v.type == JsonValue::Type::Number) return v.number != 0.0;
  return false;
}

// A fraction is cut toward zero; a number beyond 64 bits is held at the edge
// instead of overflowing.
int64_t wholeOf(const JsonValue& v) {
  if (v.type != JsonValue::Type::Number) return 0;
  if (v.integer) return *v.integer;
  constexpr double kEdge = 9223372036854775808.0;  // 2^63
  if (std::isnan(v.number)) return 0;
  // Casting a double outside the int64_t range is undefined, so both edges are tested first. With
  // no integer set, 1e300 gives the maximum and -2.9 gives -2.
  if (v.number >= kEdge) return std::numeric_limits<int64_t>::max();
  if (v.number <= -kEdge) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v.number);
}

}  // namespace

StatusReply readStatusReply(const std::optional<std::string>& body) {
  StatusReply reply;
  if (!body) return reply;
  auto members = platform::parseJsonObject(*body);
  if (!members) return reply;
  if (auto it = members->find("live"); it != members->end()) reply.live = truthOf(it->second);
  if (auto it = members->find("phones"); it != members->end()) reply.phones = wholeOf(it->second);
  return reply;
}
