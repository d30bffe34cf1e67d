#pragma once
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What /proc tells about the processes of this machine (of this pid
// namespace, when the test runs in one), and the one way tests wait.
namespace testing_support {

// Asks `done` every `every` until it answers true or `limit` has passed;
// answers its last word, so a condition met at the deadline still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds every = std::chrono::milliseconds(10));

// Waits for a child of ours to exit; answers its wait status, none on
// time-out or when `pid` is no child of ours.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit);

std::vector<pid_t> allProcesses();
// Whether `pid` lives in this process's pid namespace. A test suite run in
// namespaces of its own (see tests/support/in-own-network) may run the same
// programs at the same time; those are its, not ours.
bool inOurPidNamespace(pid_t pid);
// From /proc/<pid>/stat; 0 when the process is gone.
pid_t parentOf(pid_t pid);
std::vector<pid_t> childrenOf(pid_t parent);

// The arguments, executable first; empty when the process is gone.
std::vector<std::string> commandLine(pid_t pid);
// Every "NAME=value" entry, and the value of one of them.
std::set<std::string> procEnviron(pid_t pid);
std::optional<std::string> environmentValue(pid_t pid, const std::string& name);
// The fields of /proc/<pid>/status, values without their leading blanks.
std::map<std::string, std::string> procStatus(pid_t pid);
// fd -> link target.
std::map<int, std::string> procDescriptors(pid_t pid);
std::string executableOf(pid_t pid);
std::string linkTarget(const std::string& path);

// Whether a process has its own handler installed for `signo` yet.
bool catchesSignal(pid_t pid, int signo);
inline bool catchesTerm(pid_t pid) { return catchesSignal(pid, SIGTERM); }

// Processes whose executable is `exe`, and, this process left out, those
// with `argument` as one of their arguments.
std::vector<pid_t> processesRunning(const std::string& exe);
std::vector<pid_t> processesWithArgument(const std::string& argument);

// Sends SIGKILL to each and waits (bounded) until they are gone.
void killAll(const std::vector<pid_t>& pids);

}  // namespace testing_support
