#pragma once
#include <string>

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF), as a strict decoder would accept them.
bool isValidUtf8(const std::string& bytes);

// A valid UTF-8 text without the white space and line ends at both of its
// ends: the Unicode separators, tab through carriage return, and U+0085.
std::string trimWhitespaceAndNewlines(const std::string& text);
