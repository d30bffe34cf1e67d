/*
 * Gives the placement tests their stage: folders to mount over, programs to start and watch, and
 * bundles to look at. runWithPrivateFolders secures the two mount points, forks into the
 * namespace, runs the test body there and clears away whatever the body left running. Processes go
 * through the free spawn function, which Children wraps to remember pids for cleanup and runHelper
 * wraps to add a time limit and a readable failure text. What the helper writes comes back through
 * readReport and values, and the bundle makers give each copy an identifier its caller chooses.
 */
#include "PlacementFixtures.h"

#include "support/LocalHttpServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/BuiltBundle.h"
#include "support/IsolatedRun.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace placement_test {

using namespace std::chrono_literals;

namespace {

// A mount point the machine lacks is made for the run and removed after; an
// existing one is left exactly as it is (only ever mounted over).
class MountPoint {
 public:
  // An existing folder makes mkdir fail, so made_ stays false and the folder is not removed later.
  // The type is checked separately, which accepts that folder but rejects a plain file at the path
  // or a mkdir that was refused.
  explicit MountPoint(std::string path) : path_(std::move(path)) {
    if (::mkdir(path_.c_str(), 0755) == 0) made_ = true;
    ok_ = platform::itemType(path_) == platform::ItemType::Directory;
  }
  // rmdir takes only an empty folder, so anything placed in it meanwhile keeps it in place.
  ~MountPoint() {
    if (made_) ::rmdir(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool made_ = false;
  bool ok_ = false;
};

// Kills and reaps every descendant: orphans of the killed come back to this
// subreaper, so a few rounds take the whole tree.
void killDescendants() {
  // The bound keeps a child that cannot be reaped from holding the run for good, since each wait
  // below gives up after two seconds.
  for (int round = 0; round < 50; ++round) {
    auto children = testing_support::childrenOf(getpid());
    if (children.empty()) break;
    // All are signalled before the first wait, so they die side by side and one slow exit does not
    // delay the others' kill.
    for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) waitExit(pid, 2s);
  }
  // Takes zombies that are left without blocking: waitpid answers 0 when the remaining children
  // still run and -1 when there are none.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The kernel writes spaces and similar characters in mountinfo as a backslash and three octal
// digits: "/a\040b" becomes "/a b", as octal 040 is 32, the space.
std::string unescapeMountPoint(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash; a shorter tail is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

IsolatedRun runWithPrivateFolders(const std::function<void(Checks&)>& body) {
  // Both objects live in the calling process and outlast the runIsolated call, so the folders are
  // removed only after it has returned.
  MountPoint applications("/Applications");
  MountPoint volumes("/Volumes");
  if (!applications.ok() || !volumes.ok())
    return {.skipped = true, .why = "no /Applications or /Volumes folder could be had to mount over"};
  return testing_support::runIsolated(testing_support::inPrivateMounts, [&](Checks& checks) {
    // Must come before the body: a process orphaned earlier would go to another reaper, and
    // killDescendants would not find it among the children.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    body(checks);
    killDescendants();
  });
}

// The first element of argv is used as the program's path, without a search through PATH, so argv
// must not be empty. Answers -1 when the start fails.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            bool ignoreTerm) {
  // Both arrays only point into the caller's strings, which outlive the call, and each needs a
  // closing null pointer. The casts satisfy posix_spawn's signature.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Has to follow the opening of descriptor 1, so that errors and output share one open log file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  // Ignored signals and the signal mask pass through exec, so the program is given default actions
  // and an empty mask whatever this process has set. SIGTERM leaves the reset set when it is to
  // stay ignored.
  sigfillset(&all);
  if (ignoreTerm) sigdelset(&all, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  // The child inherits the ignored SIGTERM from this process, so it is set just around the spawn
  // and the earlier action put back at once.
  if (ignoreTerm) sigaction(SIGTERM, &ignore, &saved);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
  if (ignoreTerm) sigaction(SIGTERM, &saved, nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool isMounted(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // The mount point is the fifth field. It is unescaped before the comparison, so a path with a
    // space in it matches too.
    if (fields >> id >> parent >> device >> root >> mountPoint && unescapeMountPoint(mountPoint) == path) return true;
  }
  return false;
}

Children::~Children() {
  for (pid_t pid : pids_) {
    // Only a child not reaped yet: the pid of one already waited for may
    // belong to someone else by now.
    if (waitpid(pid, nullptr, WNOHANG) != 0) continue;
    ::kill(pid, SIGKILL);
    // Blocks until the killed child is gone, so no zombie stays behind.
    waitpid(pid, nullptr, 0);
  }
}

pid_t Children::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& log, bool ignoreTerm) {
  // Qualified, because the plain name would find this member and call itself.
  pid_t pid = placement_test::spawn(argv, env, log, ignoreTerm);
  // A failed start must not be stored: kill with -1 would signal every process this user may
  // reach.
  if (pid > 0) pids_.push_back(pid);
  return pid;
}

std::string runHelper(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& log, std::chrono::milliseconds limit) {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  std::vector<std::string> argv = {platform::joinPath(platform::parentPath(self), "placement_helper")};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn(argv, env, log);
  if (pid < 0) return "the helper did not start";
  auto status = waitExit(pid, limit);
  if (!status) {
    ::kill(pid, SIGKILL);
    // Reaps the killed helper; its status no longer matters, as the answer is already a failure.
    waitExit(pid, 5s);
    return "the helper did not finish in time; its output: " + testing_support::readFile(log);
  }
  // Death by a signal fails the first test and so counts as unclean, as does a non-zero exit code.
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return "";
  return "the helper did not finish cleanly; its output: " + testing_support::readFile(log);
}

std::multimap<std::string, std::string> readReport(const std::string& path) {
  std::multimap<std::string, std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign only: "alert=a=b" gives the key "alert" and the value "a=b".
    // Lines without one are dropped.
    size_t eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> values(const std::multimap<std::string, std::string>& report, const std::string& key) {
  std::vector<std::string> out;
  // Equal keys keep their insertion order in a multimap, so values come out in the order of the
  // report; an unknown key gives an empty list.
  auto [from, to] = report.equal_range(key);
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

bool copyBuiltApp(const std::string& to, const std::string& identifier) {
  platform::createDirectories(platform::parentPath(to));
  // A true result from copyItem means an error here, not success.
  if (platform::copyItem(VESK_APP_BUNDLE, to)) return false;
  testing_support::shareBuiltRuntime(to);
  std::string plist = platform::joinPath(to, "Contents/Info.plist");
  auto info = platform::PropertyList::readDictionary(plist);
  if (!info) return false;
  info->setString("CFBundleIdentifier", identifier);
  return info->writeAtomically(plist);
}

void makeFixtureBundle(const std::string& path, const std::string& identifier, const std::string& program) {
  platform::createDirectories(platform::joinPath(path, "Contents/MacOS"));
  testing_support::writeFile(platform::joinPath(path, "Contents/Resources/VeskTrundle/VERSION"), "1.0.0\n");
  // The target is relative to the link's own folder, so the link still resolves after the bundle
  // is moved.
  symlink("VeskTrundle/VERSION", platform::joinPath(path, "Contents/Resources/VERSION").c_str());
  platform::PropertyList info;
  info.setString("CFBundleIdentifier", identifier);
  info.setString("CFBundleExecutable", "VeskTrundle");
  info.setString("CFBundleVersion", "20260101-0000");
  info.writeAtomically(platform::joinPath(path, "Contents/Info.plist"));
  // Copied under the name that CFBundleExecutable declares; without a program the MacOS folder
  // stays empty.
  if (!program.empty()) platform::copyItem(program, platform::joinPath(path, "Contents/MacOS/VeskTrundle"));
}

std::string uniqueIdentifier(const std::string& what) {
  // The pid tells processes apart and the counter tells calls within one apart: the first call
  // with "running" in process 4242 ends in "running.4242.1".
  static std::atomic<int> counter{0};
  return "app.vesktrundle.test." + what + "." + std::to_string(getpid()) + "." + std::to_string(++counter);
}

std::vector<std::string> appEnvironment(const std::string& home, const std::string& userLibrary) {
  // Built from nothing rather than from this process's environment, so the machine's own settings
  // do not leak into the app.
  std::vector<std::string> env = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + home,
      "QT_QPA_PLATFORM=offscreen",
      "VESK_USER_LIBRARY=" + userLibrary,
      // A moved copy really starts, with a server of its own.
      "VESK_PORT=" + std::to_string(testing_support::freePort()),
  };
  // A sanitizer build's settings reach the app under test too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

}  // namespace placement_test
