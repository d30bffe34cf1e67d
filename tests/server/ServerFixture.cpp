#include "ServerFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "menu/MenuState.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace server_tests {

ServerHarness::ServerHarness(const std::string& script, std::map<std::string, std::string> extraEnv) {
  std::map<std::string, std::string> vars{{"VESK_FIXTURE_DIR", fixtures_.path()}};
  if (const char* path = std::getenv("PATH")) vars["PATH"] = path;
  for (auto& [k, v] : extraEnv) vars[k] = v;
  harness_ = std::make_unique<Harness>(platform::Environment(std::move(vars)));
  std::string res = harness_->bundle.resourcesPath;
  writeFile(platform::joinPath(res, "app/server.js"), "// not run: the fixture stands in for node\n");
  if (!script.empty()) {
    std::string node = platform::joinPath(res, "node");
    writeFile(node, script);
    ::chmod(node.c_str(), 0755);
  }
  harness_->mac->buildMenu();
}

int ServerHarness::launches() const {
  std::istringstream in(readFile(platform::joinPath(fixtures_.path(), "launches")));
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

bool ServerHarness::waitForLaunches(int count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (launches() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> ServerHarness::statusLines() const {
  auto all = harness_->titles();
  all.resize(3);
  return all;
}

std::vector<std::string> ServerHarness::expectedStatusLines(bool remoteOn, bool live, int64_t phones) {
  auto& m = mac();
  MenuState s = menuState({remoteOn, live, phones, m.scriptState, m.loginEnabled(), m.latestBuild, m.updating});
  return {s.remoteLine, s.liveLine, s.phonesLine};
}

bool waitForExitUnreaped(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::map<std::string, std::string> procStatus(pid_t pid) {
  std::map<std::string, std::string> out;
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    out[line.substr(0, colon)] = value;
  }
  return out;
}

std::set<std::string> procEnviron(pid_t pid) {
  std::set<std::string> out;
  std::string all = readFile("/proc/" + std::to_string(pid) + "/environ");
  std::istringstream in(all);
  for (std::string entry; std::getline(in, entry, '\0');)
    if (!entry.empty()) out.insert(entry);
  return out;
}

std::string linkTarget(const std::string& path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

std::map<int, std::string> procDescriptors(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : fs::directory_iterator(dir, ec))
    out[std::stoi(e.path().filename().string())] = linkTarget(e.path().string());
  return out;
}

}  // namespace server_tests
