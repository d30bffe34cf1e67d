/*
 * Checks UTF-8 and trims white space by walking the bytes one encoded character at a time. Both
 * public functions rest on sequenceLength: isValidUtf8 advances by its lengths, while the trimming
 * hands a nonzero length to decode and tests the resulting code point. The trimmed result is a
 * view into the caller's bytes, so it must not outlive them.
 */
#include "platform/Utf8Text.h"

#include <cstddef>
#include <cstdint>

namespace {

uint8_t byteAt(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence starting at `i`, or 0.
size_t sequenceLength(std::string_view s, size_t i) {
  uint8_t b = byteAt(s, i);
  if (b < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range allowed for the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    // E0 9F BF would give U+07FF, which fits in two bytes.
    if (b == 0xE0) low = 0xA0;   // overlong
    if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;   // overlong
    if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the later bytes are read, since the text may end mid-sequence.
  if (i + length > s.size()) return 0;
  uint8_t second = byteAt(s, i + 1);
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (!isContinuation(byteAt(s, i + k))) return 0;
  return length;
}

// Needs the nonzero length sequenceLength gave for `i`. E2 80 A8 goes 0x02, 0x80, 0x2028.
char32_t decode(std::string_view s, size_t i, size_t length) {
  uint8_t b = byteAt(s, i);
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (byteAt(s, i + k) & 0x3F);
  return c;
}

bool isWhiteSpaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t length = sequenceLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view trimWhiteSpaceAndNewlines(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t length = sequenceLength(text, begin);
    if (length == 0 || !isWhiteSpaceOrNewline(decode(text, begin, length))) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && isContinuation(byteAt(text, start))) --start;
    size_t length = sequenceLength(text, start);
    // The sequence must fill `start` to `end` exactly: a space followed by a stray continuation
    // byte has length 1 against 2, so trimming stops.
    if (length != end - start || !isWhiteSpaceOrNewline(decode(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}
