/*
 * Runs a body in a forked child that first gives up root if it has it, and turns the child's end
 * into one number. Exit code 125 stands for a failed drop, so a body must not return it.
 */
#include "support/NonRootUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

std::optional<int> asNonRootUser(const std::function<int()>& body, std::string* why) {
  pid_t pid = fork();
  if (pid < 0) {
    if (why) *why = std::string("fork failed: ") + std::strerror(errno);
    return std::nullopt;
  }
  // The groups go before the user id, since without root the child could no longer change them.
  if (pid == 0) {
    // What setpriv --clear-groups --regid --reuid does, in the child itself.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(kNonRootId, kNonRootId, kNonRootId) != 0 ||
         setresuid(kNonRootId, kNonRootId, kNonRootId) != 0))
      _exit(125);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) {
    if (why) *why = "privileges could not be dropped here";
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace testing_support
