#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "server/ServerSupervisor.h"
#include "support/Proc.h"
#include "support/TestSupport.h"

namespace server_tests {

// Fixture servers: shell scripts put in the place of the bundle's `node`.
// Each notes its process id in $VESK_FIXTURE_DIR/launches when it starts.
// Like the real server, the ones that keep running end at end of file on
// their standard input, the leash.
inline constexpr char kIdleServer[] = R"(#!/bin/sh
echo $$ >> "$VESK_FIXTURE_DIR/launches"
while read -r _; do :; done
)";

inline constexpr char kCrashingServer[] = R"(#!/bin/sh
echo $$ >> "$VESK_FIXTURE_DIR/launches"
exit 3
)";

// Dies at once the first time only.
inline constexpr char kCrashesOnceServer[] = R"sh(#!/bin/sh
echo $$ >> "$VESK_FIXTURE_DIR/launches"
[ "$(wc -l < "$VESK_FIXTURE_DIR/launches")" -gt 1 ] || exit 3
while read -r _; do :; done
)sh";

// Ignores SIGTERM before it says it has started, so a stop never finds it
// still willing.
inline constexpr char kStubbornServer[] = R"(#!/bin/sh
trap '' TERM
echo $$ >> "$VESK_FIXTURE_DIR/launches"
while read -r _; do :; done
)";

// Notes how it was called before anything else.
inline constexpr char kRecordingServer[] = R"(#!/bin/sh
printf '%s\n' "$0" "$@" > "$VESK_FIXTURE_DIR/argv"
echo $$ >> "$VESK_FIXTURE_DIR/launches"
while read -r _; do :; done
)";

// A resource folder holding a fixture server in the place of `node` (or no
// `node` at all when the script is empty), with the launches it records.
class FixtureResources {
 public:
  // Puts the fixture (or nothing) in the place of `resources`'s `node`.
  void place(const std::string& resources, const std::string& script) const;
  const std::string& fixtureDir() const { return fixtures_.path(); }
  // Fixture starts so far, and a bounded wait for a number of them.
  int launches() const;
  bool waitForLaunches(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The environment the app hands its server: PATH, the fixture's folder
  // and `extra`.
  platform::Environment environment(const std::map<std::string, std::string>& extra) const;

 private:
  testing_support::TempDir fixtures_;
};

// A supervisor of its own on fakes, the way the controller builds it: a
// fake clock, the real HTTP client and a free port unless one is given.
struct RigOptions {
  std::map<std::string, std::string> env;
  uint16_t port = 0;
  std::chrono::milliseconds stopGrace{3000};
};

class SupervisorRig {
 public:
  explicit SupervisorRig(const std::string& script, RigOptions options = {});
  ~SupervisorRig();
  ServerSupervisor& supervisor() { return *supervisor_; }
  testing_support::FakeScheduler& scheduler() { return scheduler_; }
  const FixtureResources& fixtures() const { return fixtures_; }
  int launches() const { return fixtures_.launches(); }
  bool waitForLaunches(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return fixtures_.waitForLaunches(count, limit);
  }
  const std::string& resources() const { return resources_.path(); }
  const platform::Environment& environment() const { return environment_; }
  // How often the supervisor said its status changed.
  int changes() const { return changes_; }
  // Ends the supervisor without stopping its server, as an app that is gone.
  void release() { supervisor_.reset(); }
  // Waits until no server of ours runs.
  bool waitForStop(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Application {
    Application() { testing_support::ensureApplication(); }
  } application_;
  testing_support::TempDir resources_;
  FixtureResources fixtures_;
  platform::Environment environment_;
  testing_support::FakeScheduler scheduler_;
  platform::HttpClient http_;
  std::unique_ptr<ServerSupervisor> supervisor_;
  int changes_ = 0;
};

// A controller on fakes whose bundle holds a fixture server, with its menu
// built and a server port of its own.
class ServerHarness {
 public:
  explicit ServerHarness(const std::string& script, std::map<std::string, std::string> extraEnv = {},
                         std::function<void(Settings&)> settings = {});
  VeskMac& mac() { return *harness_->mac; }
  testing_support::Harness& harness() { return *harness_; }
  testing_support::FakeScheduler& scheduler() { return harness_->scheduler; }
  const std::string& fixtureDir() const { return fixtures_.fixtureDir(); }
  std::string resources() const { return harness_->bundle.resourcesPath; }
  uint16_t port() const { return port_; }
  int launches() const { return fixtures_.launches(); }
  bool waitForLaunches(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return fixtures_.waitForLaunches(count, limit);
  }
  // The shown menu entry whose title starts with `prefix`, none when there
  // is no such entry.
  std::shared_ptr<platform::MenuItem> entry(const std::string& prefix) const;
  // Chooses that entry, as the user would.
  void choose(const std::string& prefix) const;
  // The remote, Live and phones lines as the menu shows them now, and as
  // it should show them for the given state.
  std::vector<std::string> statusLines() const;
  static std::vector<std::string> expectedStatusLines(bool remoteOn, bool live, int64_t phones);

 private:
  FixtureResources fixtures_;
  std::unique_ptr<testing_support::Harness> harness_;
  uint16_t port_ = 0;
};

// Blocks until the process has exited, without reaping it, so the app's own
// handling of the exit is left for the test to trigger.
bool waitForExitUnreaped(pid_t pid, std::chrono::milliseconds limit);

using testing_support::linkTarget;
using testing_support::procDescriptors;
using testing_support::procEnviron;
using testing_support::procStatus;

}  // namespace server_tests
