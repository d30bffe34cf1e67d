#pragma once
#include <cstdint>
#include <string>

// The display form of a build text: its first eight characters as
// year.month.day; a text of seven characters or fewer comes back unchanged.
std::string prettyBuild(const std::string& text);
