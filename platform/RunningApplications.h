#pragma once
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
  int pid = 0;
  std::string bundlePath;  // the .app folder its executable lies in
};

// This user's processes whose executable lies in a bundle
// (<X>.app/Contents/MacOS/<executable>) whose Info.plist has `identifier` as
// its CFBundleIdentifier. An empty identifier matches nothing. A process that
// has exited but not yet been reaped no longer counts.
std::vector<RunningApplication> runningApplications(const std::string& identifier);

// Asks a running application to quit in the ordinary way: SIGTERM, which the
// application's own signal handling turns into an orderly quit. It may take
// time, or refuse. True when the request was delivered.
bool askToQuit(int pid);

// This process's own identifier.
int currentProcessId();

}  // namespace platform
