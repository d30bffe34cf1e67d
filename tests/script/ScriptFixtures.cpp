/*
 * Gives script tests a UDP socket that catches reload messages, a shipped script in a fake bundle,
 * and helpers that read folders back for comparison. The listener binds in its constructor and
 * holds its port until destruction, so the port can go into settings before anything is sent. A
 * failed bind throws nothing: the reason stays in failure_, which a test must check first, because
 * take() then returns the same empty list as when nothing arrived. The folder helpers likewise
 * answer empty for a folder they cannot open.
 */
#include "ScriptFixtures.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/Paths.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace script_fixtures {

ReloadListener::ReloadListener() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    failure_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = 0;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  // Port 0 lets the system choose a free port, so the number is known only once getsockname has
  // read it back.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    failure_ = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(at.sin_port);
}

ReloadListener::~ReloadListener() {
  if (fd_ >= 0) close(fd_);
}

std::vector<std::string> ReloadListener::take(std::chrono::milliseconds quiet) {
  std::vector<std::string> got;
  if (fd_ < 0) return got;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return got;
    char buf[2048];
    // An empty datagram (n == 0) still counts as a message. A failed read adds nothing and goes
    // back to waiting, and each pass starts the quiet period anew.
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n >= 0) got.emplace_back(buf, static_cast<size_t>(n));
  }
}

// The address has 16 characters, already a multiple of four, so its terminating zero takes a whole
// further group of four. The comma is padded to four as well, giving 24 bytes.
std::string expectedReloadMessage() {
  std::string m = "/vesk/dev/reload";
  m += std::string(4, '\0');
  m += ',';
  m += std::string(3, '\0');
  return m;
}

std::string shipScript(const FakePlatform& h, const std::string& version) {
  std::string shipped = shipScriptInto(h.bundle);
  writeFile(shipped + "/VERSION", version);
  return shipped;
}

std::string defaultLibrary(const FakePlatform& h) { return platform::joinPath(h.home, "Music/Ableton/User Library"); }

std::string installedPath(const std::string& library) { return library + "/Remote Scripts/VeskTrundle"; }

std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    struct stat st;
    // lstat describes a link itself, so a dangling one is still recorded. An item that vanished
    // since the listing is skipped.
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream d;
    d << std::oct << (st.st_mode & 07777) << ' ';
    if (S_ISLNK(st.st_mode))
      d << "link " << fs::read_symlink(path).string();
    else if (S_ISDIR(st.st_mode))
      d << "folder";
    else if (S_ISREG(st.st_mode))
      d << "file " << readFile(path);
    else
      d << "other";
    out[fs::path(path).lexically_relative(folder).string()] = d.str();
  }
  return out;
}

std::vector<std::string> stagingLeftovers(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->path().filename().string().find(".copying-") != std::string::npos) out.push_back(it->path().string());
  return out;
}

void setModificationTime(const std::string& path, long long seconds, long nanoseconds) {
  // The access time is set to the same moment, since the call takes both.
  timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::vector<std::string> readdirOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

}  // namespace script_fixtures
