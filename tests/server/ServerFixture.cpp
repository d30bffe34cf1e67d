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

ServerHarness::ServerHarness(const std::string& script, std::map<std::string, std::string> extraEnv,
                             std::function<void(Settings&)> settings) {
  std::map<std::string, std::string> vars{{"VESK_FIXTURE_DIR", fixtures_.path()}};
  if (const char* path = std::getenv("PATH")) vars["PATH"] = path;
  for (auto& [k, v] : extraEnv) vars[k] = v;
  harness_ = std::make_unique<Harness>(HarnessOptions{.env = platform::Environment(std::move(vars)), .menu = true, .settings = settings});
  std::string res = harness_->bundle.resourcesPath;
  writeFile(platform::joinPath(res, "app/server.js"), "// not run: the fixture stands in for node\n");
  if (!script.empty()) {
    std::string node = platform::joinPath(res, "node");
    writeFile(node, script);
    ::chmod(node.c_str(), 0755);
  }
}

int ServerHarness::launches() const {
  std::istringstream in(readFile(platform::joinPath(fixtures_.path(), "launches")));
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

bool ServerHarness::waitForLaunches(int count, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return launches() >= count; }, limit, std::chrono::milliseconds(5));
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
  return waitUntil(
      [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      },
      limit, std::chrono::milliseconds(5));
}

}  // namespace server_tests
