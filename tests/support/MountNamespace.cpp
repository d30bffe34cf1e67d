/*
 * Forks a child that moves into a mount namespace of its own, tells the parent over a pipe with a
 * single byte whether that worked, and then exits with the body's result. The byte lets the parent
 * tell a refused namespace from a body that merely failed. The two mount helpers change the
 * namespace of whoever calls them, so they belong inside the body.
 */
#include "support/MountNamespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

std::optional<int> inPrivateMounts(const std::function<int()>& body, std::string* why) {
  int report[2];
  if (pipe(report) != 0) {
    if (why) *why = "no pipe";
    return std::nullopt;
  }
  pid_t pid = fork();
  if (pid < 0) {
    if (why) *why = std::string("fork failed: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    close(report[0]);
    char ok = 1;
    // A new namespace starts with the propagation of the old one; without the recursive
    // MS_PRIVATE, mounts made under a shared mount would spread back to the machine.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ok = 0;
      [[maybe_unused]] ssize_t n = write(report[1], &ok, 1);
      _exit(125);
    }
    [[maybe_unused]] ssize_t n = write(report[1], &ok, 1);
    close(report[1]);
    _exit(body());
  }
  // With its own write end closed, the parent reads end of file instead of blocking if the child
  // dies before it reports.
  close(report[1]);
  char ok = 0;
  ssize_t n = read(report[0], &ok, 1);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != 1 || !ok) {
    if (why) *why = "a private mount namespace was refused here (unshare -m needs root or user namespaces)";
    return std::nullopt;
  }
  // A death by signal becomes 128 plus its number, so SIGKILL gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool mountTmpfs(const std::string& path, const std::string& size) {
  std::string opts = "size=" + size + ",mode=0755";
  return mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

bool bindReadOnly(const std::string& path) {
  // Done in two steps because a plain bind ignores MS_RDONLY; only the remount applies it.
  if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace testing_support
