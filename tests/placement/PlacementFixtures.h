#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/AppProcess.h"
#include "support/IsolatedRun.h"
#include "support/Proc.h"

// Support for the placement tests. Most hand the controller temporary
// folders for /Applications and /Volumes through its settings; those that
// need the real paths as mounts of their own (a full or read-only disk, the
// Trash of a mount, a real unmount, the built app finding /Applications
// itself) run in a private mount namespace with tmpfs mounted over those
// folders, so the machine's own are never touched.
namespace placement_test {

using testing_support::Checks;
using testing_support::IsolatedRun;

// Runs `body` in a forked child inside a private mount namespace, with
// /Applications and /Volumes present as mount points (made empty for the run
// when the machine has none, and removed after). The child is a subreaper, so
// what the body starts, detached or not, stays its descendant; whatever of
// that still runs when the body returns is killed before the namespace goes.
IsolatedRun runWithPrivateFolders(const std::function<void(Checks&)>& body);

// --- Plain work, inside a namespace or not ----------------------------------

// Starts a program with exactly `env`, its output going to `log` (appended).
// With `ignoreTerm` it starts with SIGTERM ignored: an instance that will
// not quit when asked.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            bool ignoreTerm = false);

// Programs a test starts outside a namespace, killed and reaped when it
// ends, however it ends: there is no subreaper there to take what is left.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children();
  // As `spawn`; the program is ended with the test.
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
              bool ignoreTerm = false);

 private:
  std::vector<pid_t> pids_;
};

using testing_support::catchesTerm;
using testing_support::processesRunning;
using testing_support::waitExit;
using testing_support::waitUntil;
// Whether something is mounted exactly at `path`.
bool isMounted(const std::string& path);

// Runs the helper program that runs the controller (tests/placement/helper,
// built next to the test program) with `args` and the app's `env`, its
// output going to `log`; it is killed if it has not ended within `limit`.
// Answers why it did not finish cleanly, empty when it did.
std::string runHelper(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& log, std::chrono::milliseconds limit);
// Key=value lines the helper wrote; a key may repeat.
std::multimap<std::string, std::string> readReport(const std::string& path);
std::vector<std::string> values(const std::multimap<std::string, std::string>& report, const std::string& key);

// A copy of the built application at `to`, given its own identifier so that
// nothing else running on the machine counts as another instance of it.
bool copyBuiltApp(const std::string& to, const std::string& identifier);
// A small bundle folder at `path` (any name) with that identifier; its
// executable is a copy of `program` (e.g. /bin/sleep) when one is given.
void makeFixtureBundle(const std::string& path, const std::string& identifier, const std::string& program = "");
// An identifier no other test run shares.
std::string uniqueIdentifier(const std::string& what);

// The environment for the app and the helper: a temporary HOME and User
// Library, and no display.
std::vector<std::string> appEnvironment(const std::string& home, const std::string& userLibrary);

}  // namespace placement_test
