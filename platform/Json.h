#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A JSON value reduced to what the app reads from one: its type and, for the
// scalar types, its value.
struct JsonValue {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  // For a number that is whole and fits: its exact value, which a double
  // cannot always hold.
  std::optional<int64_t> integer;
};

// The members of the JSON object that `text` holds; none when `text` is not
// JSON or its top level is anything other than an object.
std::optional<std::map<std::string, JsonValue>> parseJsonObject(std::string_view text);

}  // namespace platform
