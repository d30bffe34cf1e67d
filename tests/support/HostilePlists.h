#pragma once
#include <string>
#include <vector>

namespace testing_support {

// Property lists made to hurt a reader: each one has crashed, exhausted the
// stack of, or hung a libplist-based reader. All of them must read as
// unreadable.
struct HostilePlist {
  std::string name;
  std::string content;
};

// A binary property list of `objects` (each already encoded, references one
// byte wide), the first one the root.
std::string binaryPlist(const std::vector<std::string>& objects);

// XML whose root dictionary holds `key` with `value` (raw XML) as its value.
std::string xmlDictWith(const std::string& key, const std::string& value);

// Every hostile file, each built around `key`: a string that carries a NUL
// byte is that key's value, itself or as the first element of an array, as
// the reader under test takes it.
enum class Value { String, ArrayOfStrings };
std::vector<HostilePlist> hostilePlists(const std::string& key, Value value);

}  // namespace testing_support
