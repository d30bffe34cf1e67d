#include "platform/Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/FileOps.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// Trash records hold the path URL-escaped, as the desktop's file managers
// expect; "/" stays as it is.
std::string escaped(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::string("-_.~!*'()/").find(static_cast<char>(c)) != std::string::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// A folder of a Trash: made private when missing. One that is there must be
// a real folder of ours, not a link someone planted to steer our files.
bool ownFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (itemExists(to)) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

enum class Outcome { Done, OtherFileSystem, Failed };

// Moves `path` into the Trash at `trash`, recording `recorded` as where it
// came from. The record is made first: its exclusive creation is what claims
// a name no other trashing process can take.
Outcome trashInto(const std::string& path, const std::string& trash, const std::string& recorded) {
  std::string files = joinPath(trash, "files");
  std::string info = joinPath(trash, "info");
  if (!ownFolder(trash) || !ownFolder(files) || !ownFolder(info)) return Outcome::Failed;

  const std::string name = lastComponent(path);
  const std::string record = "[Trash Info]\nPath=" + escaped(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n <= 1000; ++n) {
    std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
    std::string infoPath = joinPath(info, candidate + ".trashinfo");
    int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Outcome::Failed;
    }
    bool written = writeAll(fd, record);
    written = ::close(fd) == 0 && written;
    std::string target = joinPath(files, candidate);
    if (written && renameNoReplace(path, target)) return Outcome::Done;
    int e = errno;
    ::unlink(infoPath.c_str());
    if (!written) return Outcome::Failed;
    if (e == EEXIST) continue;  // a leftover without its record holds that name
    return e == EXDEV ? Outcome::OtherFileSystem : Outcome::Failed;
  }
  return Outcome::Failed;
}

// Mount points in /proc/self/mountinfo write space, tab, newline and
// backslash as three octal digits.
std::string unescapeMountPoint(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string digits = s.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The mount point that holds `path` (a canonical path): the longest one that
// is `path` itself or one of its ancestors.
std::string mountTop(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    std::string mp = unescapeMountPoint(mountPoint);
    bool holds = mp == "/" || path == mp || startsWith(path, mp + "/");
    if (holds && mp.size() > best.size()) best = mp;
  }
  return best;
}

bool deviceOfNearest(std::string path, dev_t* dev) {
  for (;;) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      *dev = st.st_dev;
      return true;
    }
    if (path == "/" || path == "." || path.empty()) return false;
    path = parentPath(path);
  }
}

}  // namespace

std::string homeTrashFolder(const std::string& dataHome, const std::string& home) {
  // A relative value is invalid by the base-directory rules and is ignored.
  if (dataHome.empty() || dataHome[0] != '/') return joinPath(joinPath(home, ".local/share"), "Trash");
  return joinPath(dataHome, "Trash");
}

bool moveToTrash(const std::string& path, const std::string& homeTrash) {
  const std::string name = lastComponent(path);
  if (path.empty() || path[0] != '/' || name.empty() || name == "." || name == ".." || name == "/") return false;
  struct stat item;
  if (lstat(path.c_str(), &item) != 0) return false;

  // Where the rename happens is the parent folder; links in the path above
  // the item are resolved so the record and the mount are the real ones.
  char resolved[PATH_MAX];
  if (!realpath(parentPath(path).c_str(), resolved)) return false;
  const std::string folder = resolved;
  const std::string canonical = joinPath(folder, name);
  struct stat parent;
  if (stat(folder.c_str(), &parent) != 0) return false;

  dev_t homeDevice;
  if (!homeTrash.empty() && homeTrash[0] == '/' && deviceOfNearest(homeTrash, &homeDevice) &&
      homeDevice == parent.st_dev) {
    createDirectories(parentPath(homeTrash));
    Outcome o = trashInto(canonical, homeTrash, canonical);
    if (o != Outcome::OtherFileSystem) return o == Outcome::Done;
    // Same device, another mount (a bind mount): its own top's Trash can take it.
  }

  std::string top = mountTop(folder);
  if (top.empty()) return false;
  std::string relative = top == "/" ? canonical.substr(1) : canonical.substr(top.size() + 1);
  std::string trash = joinPath(top, ".Trash-" + std::to_string(geteuid()));
  return trashInto(canonical, trash, relative) == Outcome::Done;
}

}  // namespace platform
