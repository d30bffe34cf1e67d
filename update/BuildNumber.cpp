#include "update/BuildNumber.h"

#include <limits>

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

namespace {

// Characters are counted as the Mac's strings count them, in UTF-16 units,
// so that a version with a stray non-ASCII character crosses the 13-character
// line exactly where it would there.
size_t utf16Units(unsigned char lead) {
  if ((lead & 0xC0) == 0x80) return 0;  // continuation byte
  return (lead >> 3) == 30 ? 2 : 1;     // four-byte sequences are surrogate pairs
}

}  // namespace

int64_t buildFromVersion(const std::string& version) {
  constexpr size_t kDigitsPart = 13;
  std::string head;
  size_t units = 0;
  size_t i = 0;
  for (; i < version.size(); ++i) {
    size_t u = utf16Units(static_cast<unsigned char>(version[i]));
    if (u && units >= kDigitsPart) break;
    units += u;
    head.push_back(version[i]);
  }
  if (units < kDigitsPart) return 0;
  std::erase(head, '-');
  return leadingInteger(head);
}

int64_t leadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value > (kMax - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
  }
  if (overflow) return negative ? std::numeric_limits<int64_t>::min() : kMax;
  return negative ? -value : value;
}
