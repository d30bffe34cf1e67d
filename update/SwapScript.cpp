#include "update/SwapScript.h"

#include "platform/Paths.h"

namespace {
// What sh would search anyway when no path is set, so kill, sleep, rm and mv
// are still found.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}  // namespace

std::vector<std::string> swapArguments(int processId, const std::string& bundlePath) {
  return {"-c", kSwapScript, "sh", std::to_string(processId), bundlePath};
}

std::string swapToolFolder(const std::string& bundlePath) {
  return platform::joinPath(platform::joinPath(bundlePath, "Contents/Resources"), "bin");
}

std::string swapLinkParent(const std::optional<std::string>& tmpdir) {
  if (tmpdir && platform::startsWith(*tmpdir, "/") && tmpdir->find(':') == std::string::npos) return *tmpdir;
  return "/tmp";
}

std::string swapSearchPath(const std::string& first, const std::optional<std::string>& path) {
  std::string rest = path && !path->empty() ? *path : kSystemPath;
  if (first.empty() || first.find(':') != std::string::npos) return rest;
  return first + ":" + rest;
}
