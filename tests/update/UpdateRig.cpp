#include "update/UpdateRig.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace update_tests {

UpdateRig::UpdateRig(std::map<std::string, std::string> env, const std::string& bundleFolder,
                     const std::string& version) {
  ensureApplication();
  home = dir / "home";
  fs::create_directories(home);
  bundle = makeBundle(dir / bundleFolder, version);
  // Should a swap script ever outlive its test, the `open` it finds is this
  // harmless stand-in, never whatever the machine has under that name.
  std::string tool = platform::joinPath(bundle.resourcesPath, "bin/open");
  writeFile(tool, "#!/bin/sh\nexit 0\n");
  chmod(tool.c_str(), 0755);
  mac = std::make_unique<VeskMac>(platform::Services{application, scheduler, ui, workspace,
                                                     platform::Environment(std::move(env)), bundle, home});
  application.delegate = mac.get();
  mac->buildMenu();
}

UpdateRig::~UpdateRig() {
  mac.reset();
  // A swap script started through this rig waits for the test process to
  // end; it must not outlive the test, failed or not.
  std::vector<int> leftovers;
  for (int pid : processesWithArgument(bundle.bundlePath))
    if (parentOf(pid) == getpid()) leftovers.push_back(pid);
  killAll(leftovers);
}

void UpdateRig::installer(const std::string& body) const {
  std::string script = "#!/bin/bash\n{ echo run; printf '%s\\n' \"$@\"; } >> '" + runsFile() + "'\n" + body + "\n";
  writeFile(platform::joinPath(bundle.resourcesPath, "update.sh"), script);
}

std::vector<std::string> UpdateRig::alertTitles() const {
  std::vector<std::string> out;
  for (const auto& a : ui.alerts) out.push_back(a.messageText);
  return out;
}

std::optional<std::string> UpdateRig::offeredDefault() const {
  return platform::UserDefaults(home, bundle.identifier).string("VeskUpdateOffered");
}

void UpdateRig::setOfferedDefault(const std::string& value) const {
  platform::UserDefaults(home, bundle.identifier).setString("VeskUpdateOffered", value);
}

std::vector<std::string> commandLine(int pid) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == '\0') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::optional<std::string> environmentValue(int pid, const std::string& name) {
  std::string raw = readFile("/proc/" + std::to_string(pid) + "/environ");
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == '\0') {
      std::string entry = raw.substr(start, i - start);
      if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
      start = i + 1;
    }
  return std::nullopt;
}

std::string executableOf(int pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

int parentOf(int pid) {
  std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("\nPPid:\t");
  return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 7);
}

namespace {

std::vector<int> allProcesses() {
  std::vector<int> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end && !*end && pid > 0) out.push_back(static_cast<int>(pid));
  }
  closedir(proc);
  return out;
}

}  // namespace

std::vector<int> childrenOf(int parent) {
  std::vector<int> out;
  for (int pid : allProcesses())
    if (parentOf(pid) == parent) out.push_back(pid);
  return out;
}

std::vector<int> processesWithArgument(const std::string& argument) {
  std::vector<int> out;
  for (int pid : allProcesses()) {
    if (pid == getpid()) continue;
    for (const auto& arg : commandLine(pid))
      if (arg == argument) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

void killAll(const std::vector<int>& pids) {
  for (int pid : pids) ::kill(pid, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (int pid : pids)
    while (::kill(pid, 0) == 0 && fs::exists("/proc/" + std::to_string(pid) + "/exe") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace update_tests
