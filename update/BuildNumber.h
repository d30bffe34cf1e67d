#pragma once
#include <cstdint>
#include <string>

// The display form of a build text: its first eight characters as
// year.month.day; a text of seven characters or fewer comes back unchanged.
std::string prettyBuild(const std::string& text);

// The build number a bundle version string stands for: 0 when it has fewer
// than 13 characters, else the leading integer of its first 13 characters
// with every "-" taken out ("20261216-1342" gives 202612161342).
int64_t buildFromVersion(const std::string& version);

// A text read as a decimal integer the way the Mac's string conversion does
// it: leading blanks skipped, an optional sign, then digits up to the first
// non-digit; no digits give 0, and a value too large sticks at the limit.
int64_t leadingInteger(const std::string& text);
