#pragma once
#include <string_view>

// Whether the bytes are well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Well-formed UTF-8 text without the white space and line breaks at either
// end: tab, line feed, vertical tab, form feed, carriage return, next line
// (U+0085) and every Unicode space and line or paragraph separator.
std::string_view trimWhiteSpaceAndNewlines(std::string_view text);
