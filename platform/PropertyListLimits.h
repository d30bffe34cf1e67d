#pragma once
#include <cstddef>
#include <string_view>

namespace platform {

// What a property list may be before libplist is given it. libplist recurses
// over nesting when it parses and frees, asserts on a string holding a NUL
// byte, and expands every shared object of a binary list afresh, so a file
// of a few bytes can crash, exhaust the stack or take gigabytes. The files
// the app reads (its agent, its defaults, bundles' Info.plist) are tiny and
// shallow, so anything beyond these bounds is simply not read.
constexpr size_t kPropertyListMaxBytes = 1u << 20;
constexpr size_t kPropertyListMaxDepth = 64;
// Values a binary list may expand to, shared objects counted each time.
constexpr size_t kPropertyListMaxValues = 1u << 18;

// True when `data` is within the bounds above and no string or key in it
// could hold a NUL byte. Binary when it starts with "bplist00" (as libplist
// decides), XML otherwise; the scan is no parser: it only has to be sure
// libplist will not nest deeper than it counted.
bool withinPropertyListLimits(std::string_view data);

}  // namespace platform
