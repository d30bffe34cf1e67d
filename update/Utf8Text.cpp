/*
 * Checks and trims UTF-8 text, both through one strict decoder that steps a whole character at a
 * time, so a multi-byte blank is recognised and no character is cut.
 */
#include "update/Utf8Text.h"

#include <cstdint>
#include <optional>

namespace {

struct Decoded {
  char32_t cp;
  size_t length;
};

// The code point starting at `i`, or none when the bytes there are not UTF-8.
std::optional<Decoded> decodeAt(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return Decoded{b0, 1};
  size_t len;
  char32_t cp;
  // The smallest code point that needs this length; anything lower is an overlong form, as C0 80
  // would give 0, below 0x80.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Must precede the loop, which reads up to i + len - 1.
  if (i + len > s.size()) return std::nullopt;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

bool isWhitespaceOrNewline(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool isValidUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto d = decodeAt(bytes, i);
    if (!d) return false;
    i += d->length;
  }
  return true;
}

std::string trimWhitespaceAndNewlines(const std::string& text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last character that is not white space
  bool seenText = false;
  for (size_t i = 0; i < text.size();) {
    auto d = decodeAt(text, i);
    // An undecodable byte counts as one byte of text, so the loop moves on and the byte is kept.
    size_t len = d ? d->length : 1;
    bool blank = d && isWhitespaceOrNewline(d->cp);
    if (!blank) {
      if (!seenText) begin = i;
      seenText = true;
      end = i + len;
    }
    i += len;
  }
  return seenText ? text.substr(begin, end - begin) : std::string();
}
