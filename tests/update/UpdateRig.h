#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace update_tests {

// A controller on fakes, like the shared Harness, but with its bundle where
// the test wants it (under a translocation folder, say) and its menu built,
// since the update steps refresh it.
struct UpdateRig {
  explicit UpdateRig(std::map<std::string, std::string> env = {}, const std::string& bundleFolder = "apps",
                     const std::string& version = "20261216-1342");
  ~UpdateRig();

  testing_support::TempDir dir;
  testing_support::FakeScheduler scheduler;
  testing_support::FakeUi ui;
  testing_support::FakeApplication application;
  testing_support::FakeWorkspace workspace;
  std::string home;
  platform::Bundle bundle;
  std::unique_ptr<VeskMac> mac;

  // Puts an installer script into the bundle's resource folder. It notes
  // each run, with its arguments one per line, in runsFile(), then runs `body`.
  void installer(const std::string& body) const;
  std::string runsFile() const { return dir / "installer-runs"; }
  std::vector<std::string> alertTitles() const;
  // The user default as it stands in the preferences file.
  std::optional<std::string> offeredDefault() const;
  void setOfferedDefault(const std::string& value) const;
};

// Processes of this machine whose command line holds `argument` as one of
// its arguments, and what /proc tells about them.
std::vector<int> processesWithArgument(const std::string& argument);
std::vector<std::string> commandLine(int pid);
std::optional<std::string> environmentValue(int pid, const std::string& name);
std::string executableOf(int pid);
int parentOf(int pid);
std::vector<int> childrenOf(int pid);

// Sends SIGKILL to each and waits (bounded) until they are gone.
void killAll(const std::vector<int>& pids);

}  // namespace update_tests
