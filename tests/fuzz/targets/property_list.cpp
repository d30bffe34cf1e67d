// Property lists come from files other programs and people write: the login
// agent, the user defaults and Info.plist, in XML or binary form.
#include <cstddef>
#include <cstdint>
#include <array>
#include <string>

#include "Check.h"
#include "platform/PropertyList.h"

// The keys the app reads from these files.
const std::array<const char*, 7> kKeys = {"Label", "ProgramArguments", "RunAtLoad", "CFBundleIdentifier",
                                          "CFBundleExecutable", "CFBundleVersion", "VeskUpdateOffered"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto list = platform::PropertyList::fromData(bytes);
  if (!list) return 0;
  // What the app writes back must read again, and from then on as the same
  // values. (A binary list may name a key twice; written out, the two become
  // one, so the first writing may differ from what was read.)
  auto written = platform::PropertyList::fromData(list->toXml());
  FUZZ_CHECK(written.has_value());
  auto again = platform::PropertyList::fromData(written->toXml());
  FUZZ_CHECK(again.has_value());
  for (const char* key : kKeys) {
    FUZZ_CHECK(again->string(key) == written->string(key));
    FUZZ_CHECK(again->firstArrayString(key) == written->firstArrayString(key));
  }
  return 0;
}
