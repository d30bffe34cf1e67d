// Build numbers come from the bundle's version string, the update page and
// the user defaults, which anyone can edit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Check.h"
#include "platform/Utf8Text.h"
#include "update/BuildNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string pretty = prettyBuild(text);
  if (text.size() <= 7) FUZZ_CHECK(pretty == text);
  int64_t build = buildFromVersion(text);
  // The length counts UTF-16 units, as the Mac's strings do.
  if (isValidUtf8(text)) {
    size_t units = 0;
    for (unsigned char c : text) units += (c & 0xC0) == 0x80 ? 0 : (c >> 3) == 30 ? 2 : 1;
    if (units < 13) FUZZ_CHECK(build == 0);
  }
  int64_t whole = leadingInteger(text);
  // Reading the digits back gives the same number, limits included.
  if (whole != 0) FUZZ_CHECK(leadingInteger(std::to_string(whole)) == whole);
  return 0;
}
