#pragma once
#include <optional>
#include <string>
#include <vector>

// Run by /bin/sh after the application has quit, with $1 its process id and
// $2 its bundle path: waits for the process to go, puts the staged copy in
// the bundle's place (or the old bundle back when that fails), clears both
// leftovers and opens whatever now stands at the bundle path.
inline constexpr const char* kSwapScript =
    R"(while kill -0 "$1" 2>/dev/null; do sleep 0.2; done; rm -rf "$2.old"; )"
    R"(mv "$2" "$2.old" && { mv "$2.update" "$2" || mv "$2.old" "$2"; }; )"
    R"(rm -rf "$2.old" "$2.update"; open "$2")";

// The arguments that follow /bin/sh: the script, its name and its $1 and $2.
std::vector<std::string> swapArguments(int processId, const std::string& bundlePath);

// The bundle's folder of command-line tools, which holds the `open` that the
// swap script calls.
std::string swapToolFolder(const std::string& bundlePath);

// Where the folder for the swap's `open` link goes: the temporary folder
// `tmpdir` when it is an absolute path that a search path can hold (no
// colon), otherwise /tmp.
std::string swapLinkParent(const std::optional<std::string>& tmpdir);

// The search path the swap script runs with: `first`, the folder holding the
// `open` it calls, ahead of the application's `path` (or a system default
// when that is unset or empty). A `first` that is empty or would split at a
// colon is left out: a split entry would let whatever lies at its pieces
// run as the swap's tools.
std::string swapSearchPath(const std::string& first, const std::optional<std::string>& path);
