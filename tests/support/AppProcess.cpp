/*
 * Starts the application binary of a bundle as a child process and follows it to its end. The
 * constructor builds the child's environment and spawns it; after that running() and waitExit()
 * ask about the same pid and share one stored wait status, so the child is reaped once and its
 * status is kept. The destructor uses both to kill and reap a child that is still there.
 */
#include "support/AppProcess.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>
#include <vector>

#include "support/LocalHttpServer.h"
#include "support/Proc.h"

extern char** environ;

namespace testing_support {

AppProcess::AppProcess(const std::string& home, std::map<std::string, std::string> env, const std::string& bundle) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    auto eq = s.find('=');
    if (eq != std::string::npos) vars[s.substr(0, eq)] = s.substr(eq + 1);
  }
  vars.erase("DISPLAY");
  vars.erase("WAYLAND_DISPLAY");
  vars["HOME"] = home;
  vars["QT_QPA_PLATFORM"] = "offscreen";
  vars["VESK_NO_MOVE"] = "1";
  vars["VESK_USER_LIBRARY"] = home + "/User Library";
  // A closed loopback port: update checks never leave the machine.
  vars["VESK_UPDATE_PAGE"] = "http://127.0.0.1:9/";
  vars["VESK_UPDATE_DMG"] = "http://127.0.0.1:9/image.tar.gz";
  // A server port of its own, unless the test names one.
  vars["VESK_PORT"] = std::to_string(freePort());
  // Applied last, so an entry from the caller replaces a default or an inherited variable of the
  // same name.
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> entries;
  for (auto& [k, v] : vars) entries.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers lead into the strings of entries, which must stay unchanged until the spawn.
  for (auto& s : entries) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = bundle + "/Contents/MacOS/VeskTrundle";
  char* argv[] = {exe.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  // Ignored signals and the signal mask outlive an exec, so both are reset; otherwise the child
  // would inherit whatever the test has set.
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (posix_spawn(&pid_, exe.c_str(), nullptr, &attr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
}

AppProcess::~AppProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
}

bool AppProcess::running() {
  // A reaped pid may be given to another process, so once a status is stored the pid is not asked
  // about again.
  if (pid_ < 0 || status_) return false;
  int st;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

std::optional<int> AppProcess::waitExit(std::chrono::milliseconds limit) {
  if (pid_ >= 0 && !status_) status_ = testing_support::waitExit(pid_, limit);
  return status_;
}

}  // namespace testing_support
