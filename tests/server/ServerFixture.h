#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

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

// A controller on fakes whose bundle holds a fixture server (or no `node`
// at all when the script is empty), with its menu built.
class ServerHarness {
 public:
  explicit ServerHarness(const std::string& script, std::map<std::string, std::string> extraEnv = {},
                         std::function<void(Settings&)> settings = {});
  VeskMac& mac() { return *harness_->mac; }
  testing_support::Harness& harness() { return *harness_; }
  testing_support::FakeScheduler& scheduler() { return harness_->scheduler; }
  const std::string& fixtureDir() const { return fixtures_.path(); }
  std::string resources() const { return harness_->bundle.resourcesPath; }

  // Fixture starts so far, and a bounded wait for a number of them.
  int launches() const;
  bool waitForLaunches(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The remote, Live and phones lines as the menu shows them now, and as
  // it should show them for the given state.
  std::vector<std::string> statusLines() const;
  std::vector<std::string> expectedStatusLines(bool remoteOn, bool live, int64_t phones);

 private:
  testing_support::TempDir fixtures_;
  std::unique_ptr<testing_support::Harness> harness_;
};

// Blocks until the process has exited, without reaping it, so the app's own
// handling of the exit is left for the test to trigger.
bool waitForExitUnreaped(pid_t pid, std::chrono::milliseconds limit);

using testing_support::linkTarget;
using testing_support::procDescriptors;
using testing_support::procEnviron;
using testing_support::procStatus;

}  // namespace server_tests
