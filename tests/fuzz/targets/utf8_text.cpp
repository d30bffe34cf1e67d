// Every text read from outside passes the UTF-8 check before anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Check.h"
#include "platform/Utf8Text.h"

namespace {

// A plain decoder to hold the fast one to: code points by the book.
bool referenceValid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte (0x80 to 0xBF) or anything from 0xF8 up gives 0 and is refused.
    size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > s.size()) return false;
    // The shift leaves the lead byte's payload bits: length 2 keeps 0x1F, so 0xC3 0xA9 gives 3,
    // then (3 << 6) | 0x29 = 0xE9.
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Indexed by length; a smaller value is an overlong form, as 0xC0 0x80, which decodes to 0.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool valid = isValidUtf8(bytes);
  FUZZ_CHECK(valid == referenceValid(bytes));
  if (!valid) return 0;
  std::string_view trimmed = trimWhiteSpaceAndNewlines(bytes);
  // The trimmed view must still point into the input's own bytes, even when nothing is left.
  FUZZ_CHECK(trimmed.data() >= bytes.data());
  FUZZ_CHECK(trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());
  FUZZ_CHECK(isValidUtf8(trimmed));
  FUZZ_CHECK(trimWhiteSpaceAndNewlines(trimmed) == trimmed);
  return 0;
}
