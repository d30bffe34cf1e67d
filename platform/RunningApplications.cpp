#include "platform/RunningApplications.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// The bundle around an executable path, or empty when the executable is not
// where a bundle keeps it.
std::string bundleOf(const std::string& executable) {
  std::string macos = parentPath(executable);
  std::string contents = parentPath(macos);
  std::string bundle = parentPath(contents);
  std::string name = lastComponent(bundle);
  if (lastComponent(macos) != "MacOS" || lastComponent(contents) != "Contents") return {};
  if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) return {};
  return bundle;
}

std::string executableOf(const std::string& pidFolder) {
  char buf[PATH_MAX];
  ssize_t n = readlink(joinPath(pidFolder, "exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, static_cast<size_t>(n));
  // An executable replaced on disk (an update swapped the bundle's files)
  // still belongs to the bundle that now holds its name.
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  return exe;
}

}  // namespace

std::vector<RunningApplication> runningApplications(const std::string& identifier) {
  std::vector<RunningApplication> found;
  if (identifier.empty()) return found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  std::map<std::string, bool> matches;  // bundle path -> has the identifier
  while (dirent* e = readdir(proc)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string folder = joinPath("/proc", name);
    // Another user's instances are not ours to ask.
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || st.st_uid != getuid()) continue;
    std::string bundle = bundleOf(executableOf(folder));
    if (bundle.empty()) continue;
    auto known = matches.find(bundle);
    if (known == matches.end()) {
      Bundle b = Bundle::forExecutable(joinPath(bundle, "Contents/MacOS/x"));
      known = matches.emplace(bundle, b.identifier == identifier).first;
    }
    if (known->second) found.push_back({static_cast<int>(std::strtol(name.c_str(), nullptr, 10)), bundle});
  }
  closedir(proc);
  return found;
}

// Never 0 or negative: kill() would take those for a whole process group.
bool askToQuit(int pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

int currentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace platform
