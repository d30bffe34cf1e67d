#pragma once
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

// Runs `body` in a forked child inside a private mount namespace, where the
// test may mount tmpfs or read-only binds without touching the machine's own
// mounts. Answers the child's exit code, or none (with `why` filled) when the
// namespace could not be had, in which case the test should skip.
std::optional<int> inPrivateMounts(const std::function<int()>& body, std::string* why = nullptr);

// Inside such a namespace: mounts a fresh tmpfs of `size` (e.g. "64k") at
// `path`, or makes `path` a read-only bind of itself. True on success.
bool mountTmpfs(const std::string& path, const std::string& size);
bool bindReadOnly(const std::string& path);

}  // namespace testing_support
