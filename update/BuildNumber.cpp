#include "update/BuildNumber.h"

std::string prettyBuild(const std::string& text) {
  // Counted in characters, not bytes: build texts are digits, but a stray
  // multi-byte character must not be cut in half.
  std::u32string chars;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    chars.push_back(static_cast<char32_t>(i));  // start offset of each character
    i += len;
  }
  if (chars.size() <= 7) return text;
  auto piece = [&](size_t from, size_t to) {
    size_t begin = chars[from];
    size_t end = to < chars.size() ? static_cast<size_t>(chars[to]) : text.size();
    return text.substr(begin, end - begin);
  };
  return piece(0, 4) + "." + piece(4, 6) + "." + piece(6, 8);
}
