/*
 * Puts shell scripts in the place of the bundle's node and builds a supervisor or a whole
 * controller around them. A script learns its folder from VESK_FIXTURE_DIR and appends a line to
 * the launches file there, which is how the tests count starts from outside the process.
 */
#include "ServerFixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

#include "menu/MenuState.h"
#include "platform/Paths.h"
#include "support/LocalHttpServer.h"

using namespace testing_support;

namespace server_tests {

void FixtureResources::place(const std::string& resources, const std::string& script) const {
  // Written even for an empty script, so that node alone is missing when a launch is meant to
  // fail.
  writeFile(platform::joinPath(resources, "app/server.js"), "// not run: the fixture stands in for node\n");
  if (script.empty()) return;
  std::string node = platform::joinPath(resources, "node");
  writeFile(node, script);
  ::chmod(node.c_str(), 0755);
}

int FixtureResources::launches() const {
  std::istringstream in(readFile(platform::joinPath(fixtures_.path(), "launches")));
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Returns true for more starts than asked for too; a test that needs an exact number must compare
// launches() afterwards.
bool FixtureResources::waitForLaunches(int count, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return launches() >= count; }, limit, std::chrono::milliseconds(5));
}

platform::Environment FixtureResources::environment(const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> vars{{"VESK_FIXTURE_DIR", fixtures_.path()}};
  if (const char* path = std::getenv("PATH")) vars["PATH"] = path;
  // Applied last, so a caller's value replaces PATH or the fixture's folder.
  for (auto& [k, v] : extra) vars[k] = v;
  return platform::Environment(std::move(vars));
}

SupervisorRig::SupervisorRig(const std::string& script, RigOptions options) : environment_(fixtures_.environment(options.env)) {
  fixtures_.place(resources_.path(), script);
  uint16_t port = options.port ? options.port : freePort();
  supervisor_ = std::make_unique<ServerSupervisor>(
      scheduler_, http_, ServerLaunch{resources_.path(), environment_, port, options.stopGrace});
  supervisor_->onChange([this] { ++changes_; });
}

SupervisorRig::~SupervisorRig() {
  // A stubborn fixture gets no grace here: it is killed and reaped.
  int pid = supervisor_ ? supervisor_->pid() : -1;
  // After release() or with no server there is nothing to end. The guard matters: kill with -1
  // would signal every process this user may signal.
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  supervisor_.reset();
}

// Needs a supervisor, so it must not follow release().
bool SupervisorRig::waitForStop(std::chrono::milliseconds limit) {
  return pumpUntil([&] { return !supervisor_->status().running; }, limit);
}

ServerHarness::ServerHarness(const std::string& script, std::map<std::string, std::string> extraEnv,
                             std::function<void(Settings&)> settings) {
  harness_ = std::make_unique<Harness>(HarnessOptions{
      .env = fixtures_.environment(extraEnv), .menu = true, .settings = [&](Settings& s) {
        if (settings) settings(s);
        // Read after the caller's changes, so port() gives the port a test has chosen itself.
        port_ = s.serverPort;
      }});
  fixtures_.place(harness_->bundle.resourcesPath, script);
}

std::shared_ptr<platform::MenuItem> ServerHarness::entry(const std::string& prefix) const {
  for (const auto& item : harness_->ui.item->menu->items())
    if (!item->isSeparator() && !item->isHidden() && item->title().starts_with(prefix)) return item;
  return nullptr;
}

// Does nothing when the entry is missing, hidden or disabled, so a test has to check the effect.
void ServerHarness::choose(const std::string& prefix) const {
  auto item = entry(prefix);
  if (item && item->isEnabled()) item->trigger();
}

std::vector<std::string> ServerHarness::statusLines() const {
  auto all = harness_->titles();
  // A shorter menu is padded with empty titles, so callers can index all three lines.
  all.resize(3);
  return all;
}

std::vector<std::string> ServerHarness::expectedStatusLines(bool remoteOn, bool live, int64_t phones) {
  MenuState s = menuState({remoteOn, live, phones});
  return {s.remoteLine, s.liveLine, s.phonesLine};
}

bool waitForExitUnreaped(pid_t pid, std::chrono::milliseconds limit) {
  return waitUntil(
      [&] {
        // With WNOHANG, waitid also returns 0 while the child still runs; the zeroed si_pid then
        // differs from pid. WNOWAIT leaves the exited child to be reaped later.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
      },
      limit, std::chrono::milliseconds(5));
}

}  // namespace server_tests
