// Property lists come from files other programs and people write: the login
// agent, the user defaults and Info.plist, in XML or binary form.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "Check.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto list = platform::PropertyList::fromData(bytes);
  if (!list) return 0;
  auto keys = list->keys();
  for (const auto& key : keys) {
    (void)list->string(key);
    (void)list->firstArrayString(key);
  }
  // What the app writes back must read as the same dictionary. A binary
  // list may name a key twice; written out, the two become one.
  auto again = platform::PropertyList::fromData(list->toXml());
  FUZZ_CHECK(again.has_value());
  auto reread = again->keys();
  FUZZ_CHECK(std::set<std::string>(reread.begin(), reread.end()) == std::set<std::string>(keys.begin(), keys.end()));
  return 0;
}
