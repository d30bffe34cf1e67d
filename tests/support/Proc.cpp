/*
 * Reads the state of processes from /proc and waits for them to change or end. The lookups read
 * one entry under a process's directory and take it apart, while the searches walk allProcesses()
 * and filter it by such a lookup. Nothing is cached, so each answer holds for the moment of the
 * call, and a process can end between being listed and being looked at.
 */
#include "support/Proc.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

std::string procFile(pid_t pid, const std::string& name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// The NUL-separated entries of a /proc file, empty ones left out.
std::vector<std::string> nulSeparated(const std::string& raw) {
  std::vector<std::string> out;
  std::istringstream in(raw);
  for (std::string entry; std::getline(in, entry, '\0');)
    if (!entry.empty()) out.push_back(entry);
  return out;
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds every) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Asked once more at the deadline, so a condition that came true since the last look still
    // counts.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

// The status goes to the call that reaps the child. A later call for the same pid gets an error
// from waitpid, which ends the wait at once with no status, so a caller has to keep the first
// answer.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  waitUntil(
      [&] {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) status = st;
        return r != 0;  // exited, or not ours to wait for
      },
      limit);
  return status;
}

std::vector<pid_t> allProcesses() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only a name that is a number to its last character is a process; for "self" or "meminfo" the
    // conversion stops early and the entry is passed over.
    if (end && !*end && pid > 0) out.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return out;
}

bool inOurPidNamespace(pid_t pid) {
  std::error_code error;
  auto ours = fs::read_symlink("/proc/self/ns/pid", error);
  if (error) return true;  // no namespaces to tell apart
  auto theirs = fs::read_symlink(procFile(pid, "ns/pid"), error);
  // A process whose link cannot be read, because it has ended or belongs to another user, counts
  // as outside.
  return !error && theirs == ours;
}

pid_t parentOf(pid_t pid) {
  // pid (comm) state ppid …; comm may hold spaces and parentheses.
  std::string stat = readFile(procFile(pid, "stat"));
  // The search runs from the end because the name itself may hold a parenthesis: "12 (a) b) S 7"
  // still gives state S and parent 7.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> out;
  for (pid_t pid : allProcesses())
    if (parentOf(pid) == parent) out.push_back(pid);
  return out;
}

std::vector<std::string> commandLine(pid_t pid) {
  // Unlike the environment, an argument may be empty.
  std::string raw = readFile(procFile(pid, "cmdline"));
  std::vector<std::string> out;
  size_t start = 0;
  // Each argument ends with a NUL, so the bytes of "a", NUL, NUL, "b", NUL give three arguments,
  // the middle one empty.
  for (size_t i = 0; i < raw.size(); ++i)
    if (raw[i] == '\0') {
      out.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::set<std::string> procEnviron(pid_t pid) {
  auto entries = nulSeparated(readFile(procFile(pid, "environ")));
  return {entries.begin(), entries.end()};
}

std::optional<std::string> environmentValue(pid_t pid, const std::string& name) {
  // The "=" is part of the comparison, so PATH does not match PATH_X=1. A variable set to nothing
  // gives an empty string, which differs from none.
  for (const auto& entry : nulSeparated(readFile(procFile(pid, "environ"))))
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::map<std::string, std::string> procStatus(pid_t pid) {
  std::map<std::string, std::string> out;
  std::istringstream in(readFile(procFile(pid, "status")));
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    // The value follows a tab; if it holds nothing but blanks, the search finds no position and
    // the erase empties it.
    value.erase(0, value.find_first_not_of(" \t"));
    out[line.substr(0, colon)] = value;
  }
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
  // With the error code given, a descriptor directory that cannot be opened yields an empty map
  // instead of an exception.
  for (const auto& e : fs::directory_iterator(procFile(pid, "fd"), ec))
    out[std::stoi(e.path().filename().string())] = linkTarget(e.path().string());
  return out;
}

std::string executableOf(pid_t pid) { return linkTarget(procFile(pid, "exe")); }

bool catchesSignal(pid_t pid, int signo) {
  auto status = procStatus(pid);
  auto caught = status.find("SigCgt");
  if (caught == status.end()) return false;
  unsigned long long mask = std::strtoull(caught->second.c_str(), nullptr, 16);
  // The mask is hexadecimal with signal n at bit n - 1: SIGTERM is 15, so it is caught when bit
  // 14, 0x4000, is set.
  return (mask >> (signo - 1)) & 1;
}

std::vector<pid_t> processesRunning(const std::string& exe) {
  std::vector<pid_t> out;
  for (pid_t pid : allProcesses())
    if (executableOf(pid) == exe) out.push_back(pid);
  return out;
}

std::vector<pid_t> processesWithArgument(const std::string& argument) {
  std::vector<pid_t> out;
  for (pid_t pid : allProcesses()) {
    // The calling process is left out, as its own command line may hold the argument too.
    if (pid == getpid()) continue;
    for (const auto& arg : commandLine(pid))
      if (arg == argument) {
        out.push_back(pid);
        // Stops at the first match, so a process that has the argument twice is listed once.
        break;
      }
  }
  return out;
}

void killAll(const std::vector<pid_t>& pids) {
  // All are signalled before any is waited for, so they end side by side and share the one limit
  // of five seconds.
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A process that has ended but is not yet reaped still accepts signal 0, while its exe link no
  // longer resolves. Checking both keeps the wait from lasting until the deadline for a child that
  // nobody has collected.
  for (pid_t pid : pids)
    while (::kill(pid, 0) == 0 && fs::exists(procFile(pid, "exe")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace testing_support
