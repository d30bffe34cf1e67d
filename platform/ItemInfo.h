#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A modification date, to the nanosecond where the file system keeps it.
using FileDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The names of a folder's entries ("." and ".." left out), in the order the
// system lists them; none when the folder cannot be listed.
std::optional<std::vector<std::string>> listFolder(const std::string& path);

// Whether two paths name the same item, links followed; false when either
// is missing.
bool sameItem(const std::string& a, const std::string& b);

// The item's own modification date, a symbolic link not followed; none when
// nothing is there.
std::optional<FileDate> modificationDate(const std::string& path);

// The whole content of a regular file (a link to one is followed). None when
// it cannot be read, is not a regular file (a pipe or a device would block or
// never end) or holds more than `limit` bytes.
constexpr size_t kReadLimit = 16u << 20;
std::optional<std::string> readWholeFile(const std::string& path, size_t limit = kReadLimit);

}  // namespace platform
